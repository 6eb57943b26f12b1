#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// One running client per user. The first instance listens on a local socket that only
// its user can reach; a later launch hands its custom URL ("" for none) over and exits.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // `socketPath` "": <runtime dir>/lumora.sock
    explicit SingleInstance(QString socketPath = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultSocketPath();
    // The custom URL a launch carries: the first argument after the program that is
    // not an option ("" when there is none).
    static QString urlArgument(const QStringList &arguments);

    // Hands `url` to a running instance; true when one took it. Blocks for at most
    // `timeoutMs` (called before the event loop runs).
    bool sendToRunning(const QString &url, int timeoutMs = 2000) const;
    // Becomes the running instance; a socket left by a crashed instance is replaced.
    bool listen();
    const QString &socketPath() const { return m_path; }

signals:
    // A later launch arrived; `url` is "" when it carried none.
    void messageReceived(const QString &url);

private:
    QString m_path;
    QLocalServer *m_server = nullptr;
};
