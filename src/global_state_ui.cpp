/*
 * Implements the provider's actions that QML calls: switching, deleting, sharing and saving
 * profiles, changing the route mode, testing delays and handling logs. Long work runs in
 * coroutines started with startDetached. Actions that QML has to wait on return a new UiJob, and
 * the coroutine finishes it with success or failure. Each job-finishing coroutine reaches its job
 * through a QPointer and checks it after the await. downloadAndSave checks the provider the same
 * way.
 */
#include "constants.h"
#include "core/clash_api.h"
#include "core/handler.h"
#include "foundation/log.h"
#include "foundation/task.h"
#include "global_state.h"
#include "l10n/app_localizations.h"
#include "ui/format.h"
#include "ui/prompter.h"
#include "ui/window_job.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>

QString GlobalProvider::selectedNodeText() const
{
    return UiText::selectedNodeText(m_selectedNode.get());
}

QObject *GlobalProvider::profileForEditor(const QString &id) const
{
    ProfileItem *profile = getProfileItemById(id).get();
    if (profile)
        QQmlEngine::setObjectOwnership(profile, QQmlEngine::CppOwnership);
    return profile;
}

void GlobalProvider::handleBrightnessChange(bool useLightMode)
{
    // QML reports light mode, and the setter takes the opposite flag, so a light system calls
    // useDartMode(false).
    useDartMode(!useLightMode);
}

void GlobalProvider::switchProfile(const QString &id)
{
    setUsingProfileId(id);
    // If the id matched no profile, m_usingProfile is null here, so only the snack appears and no
    // restart is started.
    if (!m_usingProfile) {
        showSnack(QStringLiteral("not selected item."));
        return;
    }
    startDetached(restartCore(), "restarting the core");
}

void GlobalProvider::confirmDelete(const QString &id)
{
    // Fire and forget: the bool telling whether the profile was deleted is dropped here.
    startDetached(confirmDeleteProfile(id), "deleting a profile");
}

QCoro::Task<bool> GlobalProvider::confirmDeleteProfile(QString id)
{
    const ProfilePtr profile = getProfileItemById(id);
    if (!profile)
        co_return false;
    // Decided before the prompt is awaited, so the stop below follows the selection as it was when
    // the dialog opened.
    const bool isSelected = profile->id() == m_usingProfileId;
    QVariantMap params{
        {QStringLiteral("title"), inlineText(QStringLiteral("Confirm"), QStringLiteral("确认"), QStringLiteral("確認"))},
        {QStringLiteral("message"), QLatin1Char('[') + profile->name() + QStringLiteral("] ") + profile->payment()},
        {QStringLiteral("warning"),
         inlineText(QStringLiteral("You will lost it forever, continue?"), QStringLiteral("删除后无法恢复，请确保已备份"),
                    QStringLiteral("刪除後無法恢復，請確保已備份"))},
        {QStringLiteral("cancelText"), inlineTextZh(QStringLiteral("Cancel"), QStringLiteral("取消"))},
        {QStringLiteral("confirmText"),
         inlineText(QStringLiteral("Confirm"), QStringLiteral("确认"), QStringLiteral("確認"))},
    };
    const QVariant answer = co_await prompter().ask(QStringLiteral("confirm"), std::move(params));
    // Any answer whose toBool() is false cancels, an invalid QVariant included.
    if (!answer.toBool())
        co_return false;
    // Without a supervisor (tests without services) there is no core to stop.
    if (isSelected && m_coreHandler)
        co_await stopCore();
    // Removed only after the core has stopped, so a selected profile is not removed while the core
    // still runs it.
    removeProfile(profile);
    co_return true;
}

void GlobalProvider::shareProfile(const QString &id)
{
    const ProfilePtr profile = getProfileItemById(id);
    if (!profile)
        return;
    // The clipboard pointer is guarded against null; the snack shows in either case.
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(profile->content());
    showSnack(inlineText(QStringLiteral("Profile copied"), QStringLiteral("已复制 订阅链接"), QStringLiteral("已複製訂閱連結")));
}

void GlobalProvider::selectRouteType(int index)
{
    // Indices outside 0..2 and a stopped core are ignored without any message; the cast below
    // relies on this range.
    if (index < 0 || index > 2 || !isCoreRunning())
        return;
    const auto mode = static_cast<ClashModeType>(index);
    // The local mode changes before the core confirms it, and a failure below only shows a snack
    // without rolling it back.
    setRouteType(mode);
    startDetached(applyRouteType(mode), "changing the mode");
}

QCoro::Task<> GlobalProvider::applyRouteType(ClashModeType mode)
{
    if (!m_coreHandler)
        co_return;
    const Result<bool> changed = co_await m_coreHandler->clashApi().changeMode(mode);
    if (changed.isFailure())
        showSnack(changed.message.value_or(QStringLiteral("ErrorType.failedToDoHTTP")), true);
    // Runs even when the mode change failed.
    try {
        // Open connections would otherwise keep the previous mode's route.
        co_await m_coreHandler->clashApi().closeAllConnections();
    } catch (const std::exception &e) {
        qCCritical(lcCore).noquote() << "closing connections failed:" << exceptionText(e);
    }
}

namespace {

QCoro::Task<> downloadAndSave(GlobalProvider *state, ProfilePtr profile, bool isAdd, QPointer<UiJob> job)
{
    // The provider may be destroyed while the download is awaited. alive then turns null, and the
    // profile is neither added nor announced.
    QPointer<GlobalProvider> alive(state);
    const VoidResult result = co_await state->updateProfile(profile);
    if (alive) {
        // A new profile joins the list only after a successful download. An edited one is already
        // in the list and was changed in place.
        if (isAdd && !result.isFailure())
            state->addProfile(profile);
        state->notify();
    }
    if (job)
        job->finish(!result.isFailure());
}

QCoro::Task<> testAndFinish(GlobalProvider *state, QPointer<UiJob> job)
{
    const VoidResult result = co_await state->updateAllDelay();
    if (job)
        job->finish(!result.isFailure());
}

} // namespace

QObject *GlobalProvider::testAllDelays()
{
    auto *job = new UiJob;
    startDetached(testAndFinish(this, job), "testing delays");
    return job;
}

QObject *GlobalProvider::saveRemoteProfile(const QString &id, const QString &name, const QString &url,
                                           const QString &interval, bool isAdd)
{
    if (url.isEmpty()) {
        showSnack(appLocalizations().requiredNameAndContent());
        // Returns nullptr rather than a job, so the QML caller must handle a null result.
        return nullptr;
    }
    // An empty id means a new remote profile with no id yet. Otherwise the existing profile is
    // edited in place, so name and interval changes stick even if the download later fails.
    ProfilePtr profile = id.isEmpty() ? std::make_shared<ProfileItem>(QString(), name, ProfileContentType::remote)
                                      : getProfileItemById(id);
    auto *job = new UiJob;
    if (!profile) {
        job->finish(false);
        return job;
    }
    profile->setName(name);
    bool isNumber = false;
    const qint64 hours = interval.toLongLong(&isNumber);
    // A non-numeric, zero or negative interval keeps the previous value: "24" sets 24 hours, while
    // "0" or "abc" leaves it unchanged.
    if (isNumber && hours > 0)
        profile->setUpdateInterval(hours);
    // Only a changed URL, or any add, starts a download. Renaming a profile with the same URL
    // finishes the job at once with true.
    if (url != profile->content() || isAdd) {
        profile->setContent(url);
        startDetached(downloadAndSave(this, profile, isAdd, job), "saving a profile");
        return job;
    }
    notify();
    job->finish(true);
    return job;
}

// openShop: src/global_state_service.cpp

void GlobalProvider::copyLogs()
{
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(logTextList().text());
    // The snack shows even when no clipboard was available.
    showSnack(appLocalizations().copied());
}

void GlobalProvider::clearLogs()
{
    logTextList().clear();
    // Listeners are told so that log views drop the cleared lines.
    notifyListeners();
}
