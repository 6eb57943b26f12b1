/*
 * ProxyInbound listens on a port and gives each accepted socket to a new ProxySession, which the
 * socket owns. The session gathers bytes in a buffer and runs a stage machine: a mixed listener
 * detects the protocol from the first byte, then SOCKS5 greeting, authentication and request, or
 * one HTTP head, are parsed. The optional authenticator accepts the credentials and may force an
 * outbound. dispatch() then hands the socket and a ConnectionRequest, including the replies to
 * send on success or failure, to the core, while fail() answers and closes. Once either runs, the
 * session stops reading.
 */
#include "inbound.h"
#include "core.h"
#include "http_head.h"
#include "log.h"

#include <QTcpSocket>
#include <QUrl>
#include <QtEndian>

namespace {
const QByteArray socksVersion("\x05", 1);
const QByteArray badGateway("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
const QByteArray badRequest("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
const QByteArray authRequired("HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"lumora-core\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

QByteArray socksReply(char code)
{
    // Builds a SOCKS5 reply with the given status code; the tail after the code is the same fixed
    // bytes every time.
    return QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}
}

ProxyInbound::ProxyInbound(Core *core, InboundOptions options, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_options(std::move(options))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Drains every pending connection; each session is a child of its socket and is deleted
        // along with it.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            new ProxySession(m_core, m_options, socket);
    });
}

bool ProxyInbound::start(QString *error)
{
    // On failure *error is written, so callers must pass a non-null pointer.
    if (m_server.listen(m_options.listen, m_options.port))
        return true;
    *error = QStringLiteral("inbound/%1[%2]: listen %3:%4: %5")
                 .arg(m_options.type, m_options.tag, m_options.listen.toString())
                 .arg(m_options.port)
                 .arg(m_server.errorString());
    return false;
}

// m_options is a reference to the inbound's options, so each session relies on its ProxyInbound
// still existing.
ProxySession::ProxySession(Core *core, const InboundOptions &options, QTcpSocket *socket)
    : QObject(socket)
    , m_core(core)
    , m_options(options)
    , m_socket(socket)
{
    connect(socket, &QTcpSocket::readyRead, this, &ProxySession::process);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A "socks" listener skips detection and an "http" one goes straight to HTTP; any other type
    // starts at Detect.
    if (m_options.type == QLatin1String("socks"))
        m_stage = Stage::SocksGreeting;
    else if (m_options.type == QLatin1String("http"))
        m_stage = Stage::Http;
}

void ProxySession::process()
{
    m_buffer += m_socket->readAll();
    // Stages keep running while each one consumes input, so a greeting and a request arriving in
    // one read are handled together; the loop stops when a stage needs more bytes or the session
    // has ended.
    for (;;) {
        bool progressed = false;
        switch (m_stage) {
        case Stage::Detect:
            if (m_buffer.isEmpty())
                return;
            if (m_buffer.at(0) == '\x04') {
                fail({}); // SOCKS4 is not served
                return;
            }
            // A first byte of 0x05 is a SOCKS5 greeting; anything else is read as HTTP.
            m_stage = m_buffer.at(0) == '\x05' ? Stage::SocksGreeting : Stage::Http;
            progressed = true;
            break;
        case Stage::SocksGreeting: progressed = socksGreeting(); break;
        case Stage::SocksAuth: progressed = socksAuth(); break;
        case Stage::SocksRequest: progressed = socksRequest(); break;
        case Stage::Http: progressed = httpRequest(); break;
        case Stage::Done: return;
        }
        if (!progressed)
            return;
    }
}

bool ProxySession::socksGreeting()
{
    if (m_buffer.size() < 2)
        return false;
    // The second byte is the number of method bytes that follow.
    const int count = quint8(m_buffer.at(1));
    if (m_buffer.at(0) != '\x05') {
        fail({});
        return false;
    }
    if (m_buffer.size() < 2 + count)
        return false;
    const QByteArray methods = m_buffer.mid(2, count);
    m_buffer.remove(0, 2 + count);
    // With an authenticator the session requires username/password (0x02), and without one it
    // requires no authentication (0x00); a client that does not offer that method is refused with
    // 0xff.
    const char wanted = m_options.authenticate ? '\x02' : '\x00';
    if (!methods.contains(wanted)) {
        fail(QByteArray("\x05\xff", 2));
        return false;
    }
    m_socket->write(socksVersion + wanted);
    m_stage = m_options.authenticate ? Stage::SocksAuth : Stage::SocksRequest;
    return true;
}

bool ProxySession::socksAuth()
{
    if (m_buffer.size() < 2)
        return false;
    const int userLength = quint8(m_buffer.at(1));
    if (m_buffer.size() < 3 + userLength)
        return false;
    // Each length byte is read only after the check that it is present, so a partial message just
    // waits for more input.
    const int passwordLength = quint8(m_buffer.at(2 + userLength));
    if (m_buffer.size() < 3 + userLength + passwordLength)
        return false;
    const QString user = QString::fromUtf8(m_buffer.mid(2, userLength));
    const QString password = QString::fromUtf8(m_buffer.mid(3 + userLength, passwordLength));
    m_buffer.remove(0, 3 + userLength + passwordLength);
    // This stage is reached only when an authenticator is set, since the greeting picks SocksAuth
    // only in that case.
    const auto forced = m_options.authenticate(user, password);
    if (!forced) {
        fail(QByteArray("\x01\x01", 2));
        return false;
    }
    // The tag of the forced outbound, or "" for the usual rules, is carried into the connection
    // request.
    m_forced = *forced;
    m_socket->write(QByteArray("\x01\x00", 2));
    m_stage = Stage::SocksRequest;
    return true;
}

bool ProxySession::socksRequest()
{
    // Five bytes cover the header plus the domain-length byte read below.
    if (m_buffer.size() < 5)
        return false;
    const char command = m_buffer.at(1);
    const char type = m_buffer.at(3);
    qsizetype addressLength = 0;
    // Example for a domain of four bytes: addressLength is 1 + 4 = 5, so the whole request needs 4
    // + 5 + 2 = 11 bytes.
    if (type == '\x01')
        addressLength = 4;
    else if (type == '\x04')
        addressLength = 16;
    else if (type == '\x03')
        addressLength = 1 + quint8(m_buffer.at(4));
    else {
        fail(socksReply('\x08'));
        return false;
    }
    if (m_buffer.size() < 4 + addressLength + 2)
        return false;
    // Only CONNECT is served, and the refusal is sent only once the whole request has arrived.
    if (command != '\x01') {
        fail(socksReply('\x07'));
        return false;
    }
    QString host;
    const QByteArray raw = m_buffer.mid(4, addressLength);
    if (type == '\x01')
        host = QHostAddress(qFromBigEndian<quint32>(raw.constData())).toString();
    else if (type == '\x04')
        host = QHostAddress(reinterpret_cast<const quint8 *>(raw.constData())).toString();
    else
        host = QString::fromUtf8(raw.mid(1));
    // The port is the two big-endian bytes after the address.
    const quint16 port = qFromBigEndian<quint16>(m_buffer.constData() + 4 + addressLength);
    m_buffer.remove(0, 4 + addressLength + 2);
    // Bytes the client sent after the request travel upstream first. Returning false ends the
    // loop, since the stage is now Done.
    dispatch(host, port, m_buffer, socksReply('\x00'), socksReply('\x05'));
    return false;
}

bool ProxySession::httpRequest()
{
    HttpHead head;
    const HeadStatus status = takeRequestHead(m_buffer, head);
    if (status == HeadStatus::Incomplete)
        return false;
    if (status == HeadStatus::Invalid) {
        fail(badRequest);
        return false;
    }
    // Credentials come from a Basic Proxy-Authorization header; if it is missing, is not Basic, or
    // decodes without a colon, the client gets a 407 and is closed.
    if (m_options.authenticate) {
        const QByteArray credentials = head.value("Proxy-Authorization");
        const QByteArray decoded = credentials.startsWith("Basic ") ? QByteArray::fromBase64(credentials.mid(6)) : QByteArray();
        const qsizetype colon = decoded.indexOf(':');
        const auto forced = colon < 0 ? std::nullopt
                                      : m_options.authenticate(QString::fromUtf8(decoded.left(colon)),
                                                               QString::fromUtf8(decoded.mid(colon + 1)));
        if (!forced) {
            fail(authRequired);
            return false;
        }
        m_forced = *forced;
    }

    if (head.method == "CONNECT") {
        const auto target = parseHostPort(QString::fromUtf8(head.target));
        // An authority-form target without a usable port, or with port 0, is refused.
        if (!target || target->port == 0) {
            fail(badRequest);
            return false;
        }
        // The 200 line is sent only if the upstream connection succeeds; body bytes already read
        // go upstream first.
        dispatch(target->host, target->port, m_buffer,
                 "HTTP/1.1 200 Connection established\r\n\r\n", badGateway);
        return false;
    }

    const QUrl url(QString::fromUtf8(head.target));
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        fail(badRequest);
        return false;
    }
    // The origin-form target is the absolute one without "http://authority", byte for byte.
    QByteArray path = head.target.mid(head.target.indexOf("://") + 3);
    qsizetype pathStart = 0;
    while (pathStart < path.size() && path.at(pathStart) != '/' && path.at(pathStart) != '?')
        ++pathStart;
    if (pathStart == path.size())
        pathStart = -1;
    path = pathStart < 0 ? QByteArray("/") : path.mid(pathStart);
    if (path.startsWith('?'))
        path.prepend('/');
    // One request per upstream connection: the next one may be for another host.
    QByteArray forward = head.method + ' ' + path + ' ' + head.version + "\r\n";
    bool hasHost = false;
    for (const auto &[name, value] : head.headers) {
        const QByteArray lower = name.toLower();
        // Proxy-* and hop-by-hop connection headers are dropped; a single Connection: close is
        // added below.
        if (lower.startsWith("proxy-") || lower == "connection" || lower == "keep-alive")
            continue;
        hasHost = hasHost || lower == "host";
        forward += name + ": " + value + "\r\n";
    }
    // The Host header is taken from the URL authority only when the client sent none.
    if (!hasHost)
        forward += "Host: " + url.authority(QUrl::FullyEncoded).toUtf8() + "\r\n";
    forward += "Connection: close\r\n\r\n";
    // The port defaults to 80. No success reply is needed, since the upstream response itself
    // answers the client.
    dispatch(url.host(), quint16(url.port(80)), forward + m_buffer, {}, badGateway);
    return false;
}

void ProxySession::fail(const QByteArray &reply)
{
    // Done makes any later readyRead return at once.
    m_stage = Stage::Done;
    if (!reply.isEmpty())
        m_socket->write(reply);
    m_socket->disconnectFromHost();
}

void ProxySession::dispatch(const QString &host, quint16 port, QByteArray firstBytes, QByteArray successReply,
                            QByteArray failureReply)
{
    m_stage = Stage::Done;
    m_buffer.clear();
    // Every connection on the socket is removed, including the deleteLater on disconnect, so from
    // here the socket's lifetime depends on the core alone.
    QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
    ConnectionRequest request;
    request.inboundTag = m_options.tag;
    request.inboundType = m_options.type;
    request.destination = Destination{host, port};
    request.forcedOutbound = m_forced;
    request.firstBytes = std::move(firstBytes);
    request.successReply = std::move(successReply);
    request.failureReply = std::move(failureReply);
    QTcpSocket *socket = m_socket;
    // The core owns the socket from here; this session goes with its old parent link.
    setParent(nullptr);
    deleteLater();
    m_core->open(socket, std::move(request));
}
