#include "http_fixtures.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {

// Parses a request head once it is complete; false while more bytes are needed.
bool takeRequestHead(QByteArray &buffer, RecordedRequest &out)
{
    // Only the head is consumed. Any body bytes already received stay in buffer, and the proxy
    // later forwards them upstream.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Splitting on newlines and trimming each line also strips the carriage return from CRLF
    // endings.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.remove(0, end + 4);
    // The request line gives the method and target, and value() turns any missing part into an
    // empty array.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    out.method = first.value(0);
    out.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // colon > 0 skips lines that have no colon or start with one.
        if (colon > 0)
            out.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

// Unlisted codes still get a reason phrase, so the status line stays well formed.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

bool isLoopbackHost(const QByteArray &host)
{
    // Only these two literal spellings count as loopback, and every other host is refused.
    return host == "127.0.0.1" || host == "localhost";
}

void refuse(QTcpSocket *client)
{
    // Content-Length 0 lets the client read a complete empty reply before the connection closes.
    client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    client->disconnectFromHost();
}

// Copies bytes both ways until either side closes.
void pipe(QTcpSocket *client, QTcpSocket *upstream)
{
    // Each connection uses the other socket as its context, so the lambda is dropped when that
    // socket is destroyed.
    QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
    QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
    QObject::connect(upstream, &QTcpSocket::disconnected, client, [client, upstream] {
        // Bytes that arrived together with the close are flushed before the client is closed.
        client->write(upstream->readAll());
        client->disconnectFromHost();
    });
    QObject::connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->abort(); });
    // A plain remote close is handled by the disconnected connection above, so only other errors
    // close the client here.
    QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError)
            client->disconnectFromHost();
    });
}

} // namespace

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // Header names are compared case-insensitively and the first match wins. An absent header
    // gives an empty array.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

SubscriptionServer::SubscriptionServer(QObject *parent) : QObject(parent)
{
    // The default handler returns a default FixtureReply until setReply or setHandler replaces it.
    m_handler = [](const RecordedRequest &) { return FixtureReply{}; };
    // Port 0 asks the system for a free port, which url() reads back through port().
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &SubscriptionServer::onConnection);
}

QUrl SubscriptionServer::url(const QString &path) const
{
    // path is appended directly after the port number.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void SubscriptionServer::setReply(FixtureReply reply)
{
    // The reply is captured by value, so every later request gets the same reply.
    m_handler = [reply](const RecordedRequest &) { return reply; };
}

void SubscriptionServer::setHandler(std::function<FixtureReply(const RecordedRequest &)> handler)
{
    m_handler = std::move(handler);
}

void SubscriptionServer::onConnection()
{
    // All pending connections are taken in one call, because one newConnection signal may stand
    // for several.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // The buffer is shared with the lambda, so bytes build up across readyRead calls on this
        // socket.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            RecordedRequest request;
            if (!takeRequestHead(*buffer, request))
                return;
            // Later bytes on this socket are ignored, so a request body is never read and only one
            // request is recorded per connection.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            m_requests.append(request);
            // The request is recorded and signalled before the reply is built, so listeners see it
            // even when the reply hangs.
            emit requestReceived();
            answer(socket, request);
        });
    }
}

void SubscriptionServer::answer(QTcpSocket *socket, const RecordedRequest &request)
{
    const FixtureReply reply = m_handler(request);
    // hang leaves the connection open with no reply.
    if (reply.hang)
        return;
    // The guard lets delayed sends tell that the socket was deleted after a disconnect.
    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, reply] {
        if (!guard)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        bool hasLength = false;
        for (const auto &h : reply.headers) {
            head += h.first + ": " + h.second + "\r\n";
            // A Content-Length header supplied in the reply replaces the automatic one.
            hasLength = hasLength || h.first.compare("content-length", Qt::CaseInsensitive) == 0;
        }
        // When contentLength is false the header is left out, so the client reads the body until
        // the connection closes.
        if (reply.contentLength && !hasLength)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        guard->write(head);
        if (reply.trickleMs <= 0 || reply.body.isEmpty()) {
            guard->write(reply.body);
            guard->disconnectFromHost();
            return;
        }
        // This is ceiling division. A 10-byte body in 3 chunks gives pieces of 4, 4 and 2, sent at
        // 0, trickleMs and 2 × trickleMs.
        const int chunks = qMax(1, reply.trickleChunks);
        const qsizetype piece = (reply.body.size() + chunks - 1) / chunks;
        for (int i = 0; i < chunks; ++i) {
            QTimer::singleShot(reply.trickleMs * i, guard, [guard, body = reply.body, i, piece, last = i == chunks - 1] {
                if (!guard)
                    return;
                guard->write(body.mid(i * piece, piece));
                // The connection is closed only after the last chunk is written.
                if (last)
                    guard->disconnectFromHost();
            });
        }
    };
    // The delay timer uses socket as its context, so it never fires after the socket is deleted.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, send);
    else
        send();
}

CountingProxy::CountingProxy(QObject *parent) : QObject(parent)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &CountingProxy::onConnection);
}

QString CountingProxy::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void CountingProxy::onConnection()
{
    // Each client gets its own buffer, and it is kept after the head so that bytes past the head
    // can go upstream.
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        client->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client, buffer] {
            buffer->append(client->readAll());
            RecordedRequest request;
            if (!takeRequestHead(*buffer, request))
                return;
            disconnect(client, &QTcpSocket::readyRead, this, nullptr);
            // The target is recorded even when the proxy hangs or refuses.
            m_targets.append(request.target);
            // With m_hang set, the proxy accepts the request and never answers.
            if (m_hang)
                return;

            // upstream is a child of client, so it is deleted along with it.
            auto *upstream = new QTcpSocket(client);
            if (request.method == "CONNECT") {
                // The port follows the last colon. A target with no colon, or with a host that is
                // not loopback, gets 403.
                const qsizetype colon = request.target.lastIndexOf(':');
                const QByteArray host = request.target.left(colon);
                if (colon < 0 || !isLoopbackHost(host))
                    return refuse(client);
                // The 502 connection is kept so that it can be removed once the tunnel connects,
                // after which pipe handles errors.
                auto failed = std::make_shared<QMetaObject::Connection>();
                *failed = connect(upstream, &QTcpSocket::errorOccurred, client, [client] {
                    client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                    client->disconnectFromHost();
                });
                connect(upstream, &QTcpSocket::connected, client, [client, upstream, buffer, failed] {
                    QObject::disconnect(*failed);
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                    // Bytes sent after the CONNECT head are already in buffer, and they are
                    // written first so none are lost.
                    upstream->write(*buffer);
                    pipe(client, upstream);
                });
                // The host only decides whether the tunnel is allowed, since the connection always
                // goes to 127.0.0.1. A port that does not parse becomes 0.
                upstream->connectToHost(QHostAddress::LocalHost, request.target.mid(colon + 1).toUShort());
                return;
            }

            const QUrl url(QString::fromLatin1(request.target));
            // Only absolute http URLs to a loopback host are forwarded, and any other target gets
            // 403.
            if (!url.isValid() || url.scheme() != QLatin1String("http") || !isLoopbackHost(url.host().toLatin1()))
                return refuse(client);
            // The absolute target is rewritten to origin form, the path plus any query, for the
            // upstream server.
            QByteArray head = request.method + ' ' + url.path(QUrl::FullyEncoded).toLatin1();
            if (url.hasQuery())
                head += '?' + url.query(QUrl::FullyEncoded).toLatin1();
            head += " HTTP/1.1\r\n";
            for (const auto &h : request.headers) {
                const QByteArray name = h.first.toLower();
                // Proxy-specific and hop-by-hop headers are not forwarded, and a fresh Connection:
                // close is added below.
                if (name.startsWith("proxy-") || name == "connection" || name == "keep-alive")
                    continue;
                head += h.first + ": " + h.second + "\r\n";
            }
            head += "Connection: close\r\n\r\n";
            auto failed = std::make_shared<QMetaObject::Connection>();
            *failed = connect(upstream, &QTcpSocket::errorOccurred, client, [client] {
                client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
            });
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, head, buffer, failed] {
                QObject::disconnect(*failed);
                // Any bytes that followed the head are sent straight after the rewritten head.
                upstream->write(head + *buffer);
                pipe(client, upstream);
            });
            // Port 80 is used when the URL does not give one.
            upstream->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(url.port(80)));
        });
    }
}
