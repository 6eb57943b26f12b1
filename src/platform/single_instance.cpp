/*
 * Keeps one client per user through a local socket. A launch first calls sendToRunning, which
 * connects, writes the URL as one UTF-8 line and waits for the peer to close; if no one answers,
 * listen claims the socket path, and from then on each later launch's line is read and emitted as
 * messageReceived.
 */
#include "platform/single_instance.h"
#include "foundation/log.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
// A URL is short; anything longer is not one of ours.
constexpr qint64 kMaxMessage = 64 * 1024;
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_path(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    // Without a runtime folder the socket goes into the temp folder.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/lumora.sock");
}

QString SingleInstance::urlArgument(const QStringList &arguments)
{
    // Starting at 1 skips the program; for prog --autostart x:y the result is x:y.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments[i].startsWith(QLatin1Char('-')))
            return arguments[i];
    return {};
}

bool SingleInstance::sendToRunning(const QString &url, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The newline marks the end, which the listener waits for with canReadLine.
    socket.write(url.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance closes once it has the whole line.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        // Nobody answered sendToRunning, so the socket file is a leftover.
        QLocalServer::removeServer(m_path);
        if (!m_server->listen(m_path)) {
            qCWarning(lcUi).noquote() << "single-instance socket" << m_path << "failed:" << m_server->errorString();
            return false;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            // Each accepted socket frees itself once its peer leaves.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A sender that piles up more than 64 KiB is cut off rather than buffered further.
                if (socket->bytesAvailable() > kMaxMessage) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine())
                    return;
                const QString url = QString::fromUtf8(socket->readLine(kMaxMessage)).trimmed();
                // Disconnecting is what the sender's waitForDisconnected waits for.
                socket->disconnectFromServer();
                emit messageReceived(url);
            });
        }
    });
    return true;
}
