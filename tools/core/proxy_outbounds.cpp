/*
 * Speaks the client side of two proxy handshakes, SOCKS5 and HTTP CONNECT, over a TCP connection
 * from dialTcp. ProxyOutbound::dial builds a fresh step object for the chosen protocol, dials the
 * proxy server and hands the connected socket to runHandshake. runHandshake calls the step
 * whenever bytes arrive, until it reports Done or Failed. Each step object keeps its own stage,
 * writes its own requests and reads only its own reply, so bytes after the reply stay in the
 * socket for the tunnel. makeProxyOutbound checks the configuration first and returns a refusing
 * outbound for options this code cannot serve.
 */
#include "proxy_outbounds.h"

#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace {
// Upper bound on an HTTP proxy's answer head: if this many bytes arrive without the blank line
// that ends the head, the dial fails.
constexpr qint64 maxHttpHead = 16 * 1024;

// Helpers for the three results a step can return; a default HandshakeStep is More with no error.
HandshakeStep more()
{
    return {};
}

HandshakeStep done()
{
    return {HandshakeStep::Done, {}};
}

HandshakeStep failed(const QString &error)
{
    return {HandshakeStep::Failed, error};
}

// Looks a SOCKS5 reply code up by its position in the table; codes past the end read as "reply N",
// so 9 gives "reply 9".
QString socksReplyText(quint8 code)
{
    static const char *texts[] = {"succeeded", "general failure", "connection not allowed by ruleset", "network unreachable",
                                  "host unreachable", "connection refused", "TTL expired", "command not supported",
                                  "address type not supported"};
    if (code < std::size(texts))
        return QString::fromLatin1(texts[code]);
    return QStringLiteral("reply %1").arg(code);
}

// One SOCKS5 exchange: greeting, optional user/password (RFC 1929), CONNECT.
class Socks5Steps
{
public:
    // The CONNECT request is built once up front: the fixed request header followed by the
    // destination in SOCKS5 address form.
    Socks5Steps(const Destination &to, QByteArray user, QByteArray password)
        : m_request(QByteArray("\x05\x01\x00", 3) + socksAddress(to))
        , m_user(std::move(user))
        , m_password(std::move(password))
    {
    }

    // Each stage returns More until the bytes it needs are buffered, so a reply split across
    // packets is simply waited for.
    HandshakeStep operator()(QTcpSocket *socket)
    {
        switch (m_stage) {
        case Stage::Start: {
            // User/password authentication is offered alongside no authentication only when either
            // credential is set.
            const bool auth = !m_user.isEmpty() || !m_password.isEmpty();
            socket->write(auth ? QByteArray("\x05\x02\x00\x02", 4) : QByteArray("\x05\x01\x00", 3));
            m_stage = Stage::Method;
            return more();
        }
        case Stage::Method: {
            if (socket->bytesAvailable() < 2)
                return more();
            const QByteArray reply = socket->read(2);
            if (reply[0] != 5)
                return failed(QStringLiteral("not a SOCKS5 server"));
            // The server's choice decides the next stage. No authentication goes straight to
            // CONNECT, and user/password sends the RFC 1929 sub-negotiation. Any other choice
            // fails, including user/password when it was never offered.
            const auto method = quint8(reply[1]);
            if (method == 0x00)
                return sendRequest(socket);
            if (method == 0x02 && (!m_user.isEmpty() || !m_password.isEmpty())) {
                // RFC 1929 carries each length in a single byte, so longer credentials cannot be
                // sent.
                if (m_user.size() > 255 || m_password.size() > 255)
                    return failed(QStringLiteral("SOCKS5 user name or password longer than 255 bytes"));
                socket->write(QByteArray(1, '\x01') + char(m_user.size()) + m_user + char(m_password.size()) + m_password);
                m_stage = Stage::Auth;
                return more();
            }
            return failed(QStringLiteral("SOCKS5 server accepts none of the offered authentication methods"));
        }
        case Stage::Auth: {
            if (socket->bytesAvailable() < 2)
                return more();
            // Only the status byte of the two-byte answer matters; any non-zero status is a
            // refusal.
            if (socket->read(2)[1] != 0)
                return failed(QStringLiteral("SOCKS5 server refused the user name or password"));
            return sendRequest(socket);
        }
        case Stage::Reply: {
            // Peeks so that nothing is consumed until the whole reply is buffered; when the
            // address type is a domain, the fifth byte is its length.
            const QByteArray head = socket->peek(5);
            if (head.size() < 5)
                return more();
            // The length is four fixed bytes, then the bound address, then a two-byte port. An
            // IPv4 reply is 4 + 4 + 2 = 10 bytes, and a domain reply naming a 3-byte host is 4 + 1
            // + 3 + 2 = 10.
            qint64 length = 0;
            switch (head[3]) {
            case 0x01: length = 4 + 4 + 2; break;
            case 0x04: length = 4 + 16 + 2; break;
            case 0x03: length = 4 + 1 + quint8(head[4]) + 2; break;
            default: return failed(QStringLiteral("SOCKS5 reply with unknown address type"));
            }
            if (socket->bytesAvailable() < length)
                return more();
            // The whole reply is consumed before the status check, so no reply bytes are left in
            // the tunnel whatever the outcome.
            socket->read(length);
            if (head[1] != 0)
                return failed(QStringLiteral("SOCKS5 server: %1").arg(socksReplyText(quint8(head[1]))));
            return done();
        }
        }
        return failed(QStringLiteral("SOCKS5 handshake out of order"));
    }

private:
    enum class Stage { Start, Method, Auth, Reply };
    HandshakeStep sendRequest(QTcpSocket *socket)
    {
        socket->write(m_request);
        m_stage = Stage::Reply;
        return more();
    }

    Stage m_stage = Stage::Start;
    QByteArray m_request;
    QByteArray m_user;
    QByteArray m_password;
};

// HTTP CONNECT exchange: the first call sends the request, and later calls wait for the answer
// head and accept any 2xx status.
class ConnectSteps
{
public:
    explicit ConnectSteps(QByteArray request)
        : m_request(std::move(request))
    {
    }

    HandshakeStep operator()(QTcpSocket *socket)
    {
        if (!m_sent) {
            socket->write(m_request);
            m_sent = true;
            return more();
        }
        // Only the answer's head is taken: whatever follows belongs to the tunnel.
        const QByteArray seen = socket->peek(maxHttpHead);
        // The head ends at the first blank line. Without one, the answer is either still arriving
        // or, once maxHttpHead bytes are buffered, rejected.
        const qsizetype end = seen.indexOf("\r\n\r\n");
        if (end < 0)
            return seen.size() >= maxHttpHead ? failed(QStringLiteral("HTTP proxy answer head too long")) : more();
        // Consumes exactly the head and its closing CRLF CRLF; tunnel bytes that have already
        // arrived stay in the socket.
        socket->read(end + 4);
        const QByteArray statusLine = seen.left(seen.indexOf("\r\n"));
        // For "HTTP/1.1 200 Connection established" the second field is 200 and the dial succeeds.
        // For "HTTP/1.1 407 Proxy Authentication Required" the error reads "HTTP proxy answered
        // 407 Proxy Authentication Required".
        const QList<QByteArray> parts = statusLine.split(' ');
        if (parts.size() < 2 || !parts[0].startsWith("HTTP/1."))
            return failed(QStringLiteral("not an HTTP proxy answer"));
        bool ok = false;
        const int status = parts[1].toInt(&ok);
        if (!ok || status < 200 || status > 299)
            return failed(QStringLiteral("HTTP proxy answered %1").arg(QString::fromLatin1(statusLine.mid(statusLine.indexOf(' ') + 1))));
        return done();
    }

private:
    QByteArray m_request;
    bool m_sent = false;
};
} // namespace

QByteArray socksAddress(const Destination &to)
{
    QByteArray out;
    const QHostAddress ip = to.ip();
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        out.append('\x01');
        quint32 v4 = qToBigEndian(ip.toIPv4Address());
        out.append(reinterpret_cast<const char *>(&v4), 4);
    } else if (ip.protocol() == QAbstractSocket::IPv6Protocol) {
        out.append('\x04');
        const Q_IPV6ADDR v6 = ip.toIPv6Address();
        out.append(reinterpret_cast<const char *>(v6.c), 16);
    } else {
        // The length byte holds at most 255, so callers reject longer names before building the
        // address.
        const QByteArray name = to.host.toUtf8();
        out.append('\x03');
        out.append(char(name.size()));
        out.append(name);
    }
    const quint16 port = qToBigEndian(to.port);
    out.append(reinterpret_cast<const char *>(&port), 2);
    return out;
}

void runHandshake(QTcpSocket *socket, std::function<HandshakeStep(QTcpSocket *)> step, Outbound::DialDone done)
{
    // The timer is a child of the socket, so it is deleted along with the socket; it is also the
    // context object of every connection made below.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    // Lets only the first of success, failure, timeout or disconnect reach done; without it, a
    // socket error followed by a disconnect would report twice.
    auto over = std::make_shared<bool>(false);
    auto finish = [socket, timer, done, over](const QString &error) {
        if (*over)
            return;
        *over = true;
        // Cutting every socket-to-timer connection stops further steps and error reports before
        // the socket is handed on or destroyed.
        QObject::disconnect(socket, nullptr, timer, nullptr);
        timer->deleteLater();
        if (error.isEmpty()) {
            done(socket, {});
        } else {
            // On failure the socket is aborted and deleted later, so done receives only the error
            // and never a socket it would have to own.
            socket->abort();
            socket->deleteLater();
            done(nullptr, error);
        }
    };
    // Shared: the signal connections below hold copies of `advance`, and the steps keep state.
    auto shared = std::make_shared<std::function<HandshakeStep(QTcpSocket *)>>(std::move(step));
    auto advance = [socket, shared, finish] {
        // Steps run until one waits for bytes that have not come yet.
        for (;;) {
            const qint64 before = socket->bytesAvailable();
            const HandshakeStep result = (*shared)(socket);
            if (result.state == HandshakeStep::Done)
                return finish({});
            if (result.state == HandshakeStep::Failed)
                return finish(result.error);
            // Stops when the step consumed nothing, meaning it waits for more bytes, or when the
            // buffer is empty. Otherwise it loops, so the next stage sees a reply that is already
            // buffered.
            if (socket->bytesAvailable() == before || socket->bytesAvailable() == 0)
                return;
        }
    };
    // The timer is the context: finishing disconnects everything at once.
    QObject::connect(socket, &QTcpSocket::readyRead, timer, advance);
    QObject::connect(socket, &QTcpSocket::disconnected, timer, [finish] { finish(QStringLiteral("proxy closed the connection during the handshake")); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, timer, [finish, socket] { finish(socket->errorString()); });
    QObject::connect(timer, &QTimer::timeout, timer, [finish] { finish(QStringLiteral("proxy handshake timed out")); });
    timer->start(dialTimeoutMs);
    // This first call runs the Start stage at once, sending the opening request without waiting
    // for bytes from the proxy.
    advance();
}

ProxyOutbound::ProxyOutbound(const QJsonObject &config, Kind kind)
    : Outbound(config)
    , m_kind(kind)
    , m_server(config.value(QStringLiteral("server")).toString())
    , m_port(quint16(config.value(QStringLiteral("server_port")).toInt()))
    , m_username(config.value(QStringLiteral("username")).toString())
    , m_password(config.value(QStringLiteral("password")).toString())
{
    const QJsonObject headers = config.value(QStringLiteral("headers")).toObject();
    // Only string-valued headers are kept; names are sent as Latin-1 and values as UTF-8.
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.value().isString())
            m_headers.append({it.key().toLatin1(), it.value().toString().toUtf8()});
}

void ProxyOutbound::dial(const Destination &to, DialDone done)
{
    std::function<HandshakeStep(QTcpSocket *)> steps;
    if (m_kind == Kind::Socks5) {
        // The SOCKS5 length byte cannot hold longer names. The error goes through a zero-delay
        // timer so that done still runs from the event loop, as DialDone states.
        if (to.isDomain() && to.host.toUtf8().size() > 255) {
            QTimer::singleShot(0, [done] { done(nullptr, QStringLiteral("domain name too long for SOCKS5")); });
            return;
        }
        // Each dial gets its own step object, because the steps carry state for one connection.
        steps = Socks5Steps(to, m_username.toUtf8(), m_password.toUtf8());
    } else {
        const QByteArray target = to.toString().toUtf8();
        // The destination is both the CONNECT target and the Host. When either credential is set,
        // they go as Basic auth of "user:password" in Base64.
        QByteArray request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        if (!m_username.isEmpty() || !m_password.isEmpty())
            request += "Proxy-Authorization: Basic " + (m_username + QLatin1Char(':') + m_password).toUtf8().toBase64() + "\r\n";
        for (const auto &[name, value] : std::as_const(m_headers))
            request += name + ": " + value + "\r\n";
        // The empty line that ends the request head is appended last, after the configured
        // headers.
        steps = ConnectSteps(request + "\r\n");
    }
    // A failed TCP connect passes its error straight to done; a connected socket goes through the
    // handshake, which then calls done.
    dialTcp(m_server, m_port, [steps, done](QTcpSocket *socket, const QString &error) {
        if (!socket)
            return done(nullptr, error);
        runHandshake(socket, steps, done);
    });
}

std::unique_ptr<Outbound> makeProxyOutbound(const QJsonObject &config)
{
    const QString type = config.value(QStringLiteral("type")).toString();
    // A missing server or a non-positive server_port gives an outbound that refuses every dial.
    if (config.value(QStringLiteral("server")).toString().isEmpty() || config.value(QStringLiteral("server_port")).toInt() <= 0)
        return std::make_unique<RefusingOutbound>(config, QStringLiteral("%1 outbound without server or server_port").arg(type));
    if (type == QLatin1String("socks")) {
        // An absent version counts as 5; any other version is refused.
        const QString version = config.value(QStringLiteral("version")).toString(QStringLiteral("5"));
        if (version != QLatin1String("5"))
            return std::make_unique<RefusingOutbound>(config, QStringLiteral("SOCKS version %1 is not supported by this core").arg(version));
        return std::make_unique<ProxyOutbound>(config, ProxyOutbound::Kind::Socks5);
    }
    // Every type other than socks reaches this point and is treated as HTTP CONNECT, which is
    // refused when tls.enabled is true.
    if (config.value(QStringLiteral("tls")).toObject().value(QStringLiteral("enabled")).toBool())
        return std::make_unique<RefusingOutbound>(config, QStringLiteral("HTTP proxy over TLS is not supported by this core"));
    return std::make_unique<ProxyOutbound>(config, ProxyOutbound::Kind::HttpConnect);
}
