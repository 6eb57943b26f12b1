/*
 * Handles the desktop side of the state: the orderly exit, custom URLs that open the profile
 * editor, and settings rows that save a value and then restart the core through startRestartCore.
 * Exit runs quit() to stop the core, emits exiting, then ends the event loop with 0. Cache
 * cleaning runs as a detached task that reports through a snack and finishes the UiJob handed back
 * to QML.
 */
#include "constants.h"
#include "core/handler.h"
#include "foundation/log.h"
#include "foundation/task.h"
#include "global_state.h"
#include "l10n/app_localizations.h"
#include "ui/window_job.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

// ---- exit --------------------------------------------------------------------

QCoro::Task<> GlobalProvider::destopQuit()
{
    // A second "exit" while the first is stopping the core changes nothing.
    static bool quitting = false;
    // std::exchange returns the old value, so only the first caller gets past this point; any
    // later call returns at once while the first is still stopping the core.
    if (std::exchange(quitting, true))
        co_return;
    VoidResult stopped = VoidResult::failure();
    // A failure here is only logged: the application exits either way, so a core that will not
    // stop never blocks the exit.
    try {
        stopped = co_await quit();
    } catch (const std::exception &e) {
        stopped = VoidResult::fromException(e);
    }
    if (stopped.isFailure())
        qCCritical(lcApp).noquote() << "exit: stopping the core failed:" << stopped.message.value_or(QString());
    emit exiting();
    QCoreApplication::exit(0);
    quitting = false;
}

void GlobalProvider::startDestopQuit()
{
    startDetached(destopQuit(), "exiting");
}

// ---- custom URLs ---------------------------------------------------------------

void GlobalProvider::onProtocolUrlReceived(const QString &url)
{
    const QUrl uri(url, QUrl::StrictMode);
    if (!uri.isValid()) {
        showSnack(QStringLiteral("can not parse: ") + url, true);
        return;
    }
    // An absent url item gives an empty string, which skips the check below and opens the editor
    // with no address.
    const QString subscription = QUrlQuery(uri).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
    // Only web addresses are ever downloaded; anything else opens nothing.
    if (!subscription.isEmpty()) {
        const QUrl address(subscription, QUrl::StrictMode);
        const QString scheme = address.scheme().toLower();
        if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            showSnack(inlineText(QStringLiteral("Only http and https subscription addresses are accepted: "),
                                 QStringLiteral("只接受 http 和 https 订阅地址: "),
                                 QStringLiteral("只接受 http 和 https 訂閱地址: "))
                          + subscription,
                      true);
            return;
        }
    }
    const QString scheme = uri.scheme();
    const QString host = uri.host();
    QString name;
    // Only these two import forms take a name. The name is cut from the raw string after its first
    // '#', so a fragment written as My%20List stays My%20List; any other scheme or host gives an
    // empty name.
    const bool named = (scheme == QLatin1String("sing-box") && host == QLatin1String("import-remote-profile"))
        || (scheme == QLatin1String("clash") && host == QLatin1String("install-config"));
    // The fragment as written: no percent-decoding, no re-encoding.
    if (named && uri.hasFragment())
        name = url.mid(url.indexOf(QLatin1Char('#')) + 1);
    setScreenIndex(1);
    emit openEditorRequested(name, subscription);
}

// ---- settings ------------------------------------------------------------------

void GlobalProvider::chooseTheme(const QString &choice)
{
    // Every choice but "light", including any unknown string, selects dark mode; notify then saves
    // it.
    m_useDarkMode = choice != QLatin1String("light");
    notify();
}

void GlobalProvider::confirmProxyIpv6()
{
    // This row only turns IPv6 on; the new setting reaches the core through the restart.
    setProxyIpv6(true);
    startRestartCore();
}

void GlobalProvider::switchTun(bool enabled)
{
    setEnabledTun(enabled);
    if (enabled)
        showSnack(QStringLiteral("May need restart to get permit."));
    // The core restarts whether TUN was turned on or off.
    startRestartCore();
}

void GlobalProvider::chooseTunMode(const QString &mode)
{
    setTunMode(mode);
    startRestartCore();
}

qint64 GlobalProvider::coreCacheSize() const
{
    // Zero until init creates the core supervisor, which a state built without services never has.
    return m_coreHandler ? m_coreHandler->getCacheSize() : 0;
}

namespace {

QCoro::Task<> cleanCacheTask(QPointer<GlobalProvider> state, QPointer<UiJob> job)
{
    VoidResult result = ok();
    // QPointer turns null if the state or the job is destroyed during the await. With no
    // supervisor the result stays ok, so the Cleaned message still shows.
    if (CoreHandler *handler = state ? state->coreHandler() : nullptr) {
        try {
            result = co_await handler->cleanCoreCache();
        } catch (const std::exception &e) {
            result = VoidResult::fromException(e);
        }
    }
    if (result.isFailure())
        showSnack(result.message.value_or(QString()), true);
    else
        showSnack(inlineTextZh(QStringLiteral("Cleaned"), QStringLiteral("已清除")));
    if (state)
        state->notifyListeners();
    // The job finishes true on success, false on a failed result or a caught exception.
    if (job)
        job->finish(!result.isFailure());
}

} // namespace

QObject *GlobalProvider::cleanCache()
{
    // The job is returned without a parent; the task holds only a guarded pointer to it.
    auto *job = new UiJob;
    startDetached(cleanCacheTask(this, job), "cleaning the core cache");
    return job;
}
