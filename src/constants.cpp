/*
 * Defines the app's logging categories, the version string and two process-wide singletons: an
 * in-memory log list and a one-at-a-time toast. Logger::install sets category filter rules and
 * installs handler. The handler formats each message as level, timestamp, category and text,
 * writes it to stderr, and appends it to logTextList on the application thread. showSnack logs
 * error toasts under lcUi and then passes every message to toaster(), whose single-shot timer
 * closes only plain toasts.
 */
#include "constants.h"
#include "foundation/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <cstdio>

Q_LOGGING_CATEGORY(lcApp, "lumora.app")
Q_LOGGING_CATEGORY(lcPrefs, "lumora.prefs")
Q_LOGGING_CATEGORY(lcProfile, "lumora.profile")
Q_LOGGING_CATEGORY(lcCore, "lumora.core")
Q_LOGGING_CATEGORY(lcVuz, "lumora.vuz")
Q_LOGGING_CATEGORY(lcService, "lumora.service")
Q_LOGGING_CATEGORY(lcUi, "lumora.ui")

QString VERSION = QStringLiteral("other");

void LogList::append(const QString &line)
{
    m_lines.append(line);
    emit changed();
}

void LogList::clear()
{
    m_lines.clear();
    emit changed();
}

LogList &logTextList()
{
    // A function-local static is built on first call, and C++ makes that first construction
    // thread-safe.
    static LogList list;
    return list;
}

namespace {

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtInfoMsg: return "INFO";
    case QtWarningMsg: return "WARN";
    case QtCriticalMsg: return "ERROR";
    case QtFatalMsg: return "FATAL";
    }
    // Reached only for a value outside the listed QtMsgType cases.
    return "INFO";
}

void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // Fatal messages are handled before the filter, so they are always printed and always abort,
    // even when passesFilter drops everything else.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "FATAL %s\n", qPrintable(msg));
        std::abort();
    }
    // passesFilter is false unless LUMORA_DEV_BUILD is defined, so in other builds no non-fatal
    // message reaches stderr or the list.
    if (!Logger::passesFilter())
        return;
    const QString line = QStringLiteral("[%1] %2 %3: %4")
                             .arg(QLatin1String(levelName(type)),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                                  QLatin1String(ctx.category ? ctx.category : "default"), msg);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    auto *app = QCoreApplication::instance();
    // Before the QCoreApplication exists, or after it is gone, the line goes to stderr only.
    if (!app)
        return;
    // The list's changed signal drives the UI, so m_lines is only touched on the application's
    // thread; calls from other threads queue the append there.
    if (QThread::currentThread() == app->thread())
        logTextList().append(line);
    else
        QMetaObject::invokeMethod(app, [line] { logTextList().append(line); }, Qt::QueuedConnection);
}

} // namespace

bool Logger::passesFilter()
{
#ifdef LUMORA_DEV_BUILD
    return true;
#else
    return false;
#endif
}

void Logger::install()
{
    // The rules turn off debug output and turn on info output for every lumora.* category.
    QLoggingCategory::setFilterRules(QStringLiteral("lumora.*.debug=false\nlumora.*.info=true"));
    qInstallMessageHandler(handler);
}

Toaster::Toaster(QObject *parent) : QObject(parent)
{
    m_autoClose.setSingleShot(true);
    m_autoClose.setInterval(kPlainCloseMs);
    connect(&m_autoClose, &QTimer::timeout, this, &Toaster::dismiss);
}

void Toaster::show(const QString &message, bool isError, bool isWarnning)
{
    // Stopping first keeps a pending timeout from an earlier plain toast from closing this one.
    m_autoClose.stop();
    m_text = message;
    // isError wins over isWarnning; with both false the toast is Plain.
    m_kind = isError ? Error : (isWarnning ? Warning : Plain);
    m_visible = true;
    // Only Plain toasts close by themselves, after kPlainCloseMs (3000 ms); Error and Warning
    // toasts stay until dismiss.
    if (m_kind == Plain)
        m_autoClose.start();
    emit changed();
    emit shown(m_text, m_kind);
}

void Toaster::dismiss()
{
    m_autoClose.stop();
    // Dismissing a hidden toast only stops the timer, so repeated dismisses emit no extra changed.
    if (!m_visible)
        return;
    m_visible = false;
    emit changed();
}

Toaster &toaster()
{
    static Toaster t;
    return t;
}

void showSnack(const QString &message, bool isError, bool isWarnning)
{
    if (isError)
        qCCritical(lcUi).noquote() << message;
    toaster().show(message, isError, isWarnning);
}
