#pragma once
#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QTimer>
#include <functional>
#include <optional>

// Runs at most one core process. Requests never wait: the newest wish (run this
// configuration, or stop) is applied as soon as the previous process has exited.
class CoreRunner : public QObject
{
    Q_OBJECT
public:
    // `program` runs as `program run -c FILE`; FILE lives in `folder`, which only the user can read.
    CoreRunner(QString program, QString folder, QObject *parent = nullptr);
    ~CoreRunner() override;

    void run(const QByteArray &config);
    void stop();
    // Stops the core, then calls `done`.
    void stopThen(std::function<void()> done);

private:
    void apply();
    bool writeConfig(const QByteArray &config);
    void removeConfig();

    QString m_program;
    QString m_folder;
    QProcess *m_process = nullptr;
    QTimer m_killTimer;
    // Outer: something to do; inner: the configuration to run, or none to stay stopped.
    std::optional<std::optional<QByteArray>> m_wanted;
    std::function<void()> m_whenStopped;
};

// Makes `folder` (and its parents) and leaves it readable by the user alone; false when it
// cannot, or when it is not a real folder of this user.
bool preparePrivateFolder(const QString &folder);
