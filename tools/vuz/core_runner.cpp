/*
 * Supervises at most one core child process. run, stop and stopThen only record the newest wish in
 * m_wanted and call apply(). While a process is alive, apply() merely asks it to terminate and
 * arms a kill after a grace period. The finished and failed-to-start handlers clear m_process,
 * delete the config file and call apply() again. That second pass either writes the configuration
 * into the private folder and starts a new process, or, for a stop, removes the config and runs
 * the pending stopThen callback.
 */
#include "core_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Milliseconds between the polite terminate and the forced kill.
constexpr int stopGraceMs = 3000;

void say(const QString &text)
{
    std::fprintf(stderr, "vuz: %s\n", qPrintable(text));
    std::fflush(stderr);
}
}

bool preparePrivateFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    const QFileInfo info(folder);
    // Checked after mkpath, so a path that already existed is refused when it is a symlink, not a
    // directory, or owned by another effective user.
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::geteuid())
        return false;
    // Leaves owner read, write and search only, so no other user can list or open the config
    // inside.
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

CoreRunner::CoreRunner(QString program, QString folder, QObject *parent)
    : QObject(parent)
    , m_program(std::move(program))
    , m_folder(std::move(folder))
{
    m_killTimer.setSingleShot(true);
    // Fires once per stop request; the check covers a process that is already gone.
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        if (m_process) {
            say(QStringLiteral("core did not stop in time; killing it"));
            m_process->kill();
        }
    });
}

CoreRunner::~CoreRunner()
{
    if (m_process) {
        // Disconnecting first keeps the finished handler from calling apply() while the runner is
        // being destroyed. The wait for exit is capped at one second.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
    removeConfig();
}

void CoreRunner::run(const QByteArray &config)
{
    // This replaces any earlier wish. For example, run(A) then run(B) while a core runs terminates
    // it once, and only B is started afterwards.
    m_wanted = std::optional<QByteArray>(config);
    apply();
}

void CoreRunner::stop()
{
    m_wanted = std::optional<QByteArray>();
    apply();
}

void CoreRunner::stopThen(std::function<void()> done)
{
    // This replaces any earlier callback. It runs only when a stop wish is applied with no process
    // alive, so a run() that arrives before the core exits postpones it to a later stop.
    m_whenStopped = std::move(done);
    stop();
}

void CoreRunner::apply()
{
    if (m_process) {
        // The finished handler comes back here.
        if (!m_killTimer.isActive()) {
            m_process->terminate();
            m_killTimer.start(stopGraceMs);
        }
        return;
    }
    if (!m_wanted)
        return;
    // Copied out and reset, so each wish is acted on exactly once.
    const std::optional<QByteArray> config = *m_wanted;
    m_wanted.reset();
    if (!config) {
        removeConfig();
        if (auto done = std::exchange(m_whenStopped, nullptr))
            done();
        return;
    }
    // The wish is already consumed, so a failed write leaves the core stopped until the next
    // request.
    if (!writeConfig(*config))
        return;

    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    // The core is invoked as "program run -c <folder>/config.json".
    m_process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), m_folder + QStringLiteral("/config.json")});
    m_process->setWorkingDirectory(m_folder);
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The core goes when the service goes, however the service ends.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only FailedToStart is handled, because finished is not emitted for a process that never
        // started. This handler does the same cleanup as finished and re-applies any newer wish.
        if (error == QProcess::FailedToStart) {
            say(QStringLiteral("core failed to start: %1").arg(m_process->errorString()));
            m_process->deleteLater();
            m_process = nullptr;
            removeConfig();
            apply();
        }
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        say(status == QProcess::NormalExit ? QStringLiteral("core exited with code %1").arg(code)
                                           : QStringLiteral("core stopped"));
        // Stopped so a pending kill cannot hit a later process.
        m_killTimer.stop();
        // deleteLater because this runs inside the process's own signal.
        m_process->deleteLater();
        m_process = nullptr;
        removeConfig();
        apply();
    });
    m_process->start();
    say(QStringLiteral("core started: %1").arg(m_program));
}

bool CoreRunner::writeConfig(const QByteArray &config)
{
    if (!preparePrivateFolder(m_folder)) {
        say(QStringLiteral("cannot make a private folder at %1; the core is not started").arg(m_folder));
        return false;
    }
    QSaveFile file(m_folder + QStringLiteral("/config.json"));
    if (!file.open(QIODevice::WriteOnly)) {
        say(QStringLiteral("cannot write the core configuration: %1").arg(file.errorString()));
        return false;
    }
    // Owner read and write only, applied before anything is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(config);
    // commit replaces config.json in one step. On failure the temporary file is discarded and no
    // core starts.
    if (!file.commit()) {
        say(QStringLiteral("cannot write the core configuration: %1").arg(file.errorString()));
        return false;
    }
    return true;
}

void CoreRunner::removeConfig()
{
    QFile::remove(m_folder + QStringLiteral("/config.json"));
}
