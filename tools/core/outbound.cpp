/*
 * Builds outbounds from configuration objects and gives them a common base that records the tag,
 * the type and whether UDP is allowed. makeOutbound maps each type to a concrete implementation;
 * types it does not serve, group types included, become a RefusingOutbound, which fails every dial
 * on a later event-loop turn with a fixed reason. dialTcp is the shared TCP connect helper with a
 * timeout: it hands back a connected socket, or deletes the socket and returns an error string.
 * displayTypeName gives the label shown for a type.
 */
#include "outbound.h"
#include "proxy_outbounds.h"
#include "shadowsocks.h"

#include <QHash>
#include <QTcpSocket>
#include <QTimer>

Outbound::Outbound(const QJsonObject &config)
    : m_tag(config.value(QStringLiteral("tag")).toString())
    , m_type(config.value(QStringLiteral("type")).toString())
{
    // The listed types never allow UDP; any other type allows it unless its "network" is exactly
    // "tcp". For example, socks with no network field allows UDP.
    static const QStringList tcpOnly = {QStringLiteral("http"), QStringLiteral("ssh"), QStringLiteral("shadowtls"),
                                        QStringLiteral("tor"), QStringLiteral("naive")};
    m_udp = !tcpOnly.contains(m_type) && config.value(QStringLiteral("network")).toString() != QLatin1String("tcp");
}

QString Outbound::displayType() const
{
    return displayTypeName(m_type);
}

void DirectOutbound::dial(const Destination &to, DialDone done)
{
    dialTcp(to.host, to.port, [done](QTcpSocket *socket, const QString &error) { done(socket, error); });
}

void dialTcp(const QString &host, quint16 port, std::function<void(QTcpSocket *, const QString &)> done)
{
    // The socket has no parent: on success it passes to the caller, and on failure it is deleted
    // here.
    auto *socket = new QTcpSocket;
    // The timer is a child of the socket, so it goes with the socket on failure and stays as a
    // stopped child on success.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    // Whichever comes first answers; the rest is disconnected.
    auto finish = [socket, timer, done](const QString &error) {
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        timer->stop();
        if (error.isEmpty()) {
            done(socket, {});
        } else {
            // The socket is aborted before its deferred deletion, so no connect attempt keeps
            // running.
            socket->abort();
            socket->deleteLater();
            done(nullptr, error);
        }
    };
    QObject::connect(socket, &QTcpSocket::connected, socket, [finish] { finish({}); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish, socket] { finish(socket->errorString()); });
    QObject::connect(timer, &QTimer::timeout, socket, [finish] { finish(QStringLiteral("connect timed out")); });
    // The timer is armed before connecting, so the limit also covers host lookup.
    timer->start(dialTimeoutMs);
    socket->connectToHost(host, port);
}

RefusingOutbound::RefusingOutbound(const QJsonObject &config, QString reason)
    : Outbound(config)
    , m_reason(std::move(reason))
{
}

void RefusingOutbound::dial(const Destination &, DialDone done)
{
    // The reason is copied into the callback, so the deferred call never reads the outbound
    // itself.
    QTimer::singleShot(0, [done, reason = m_reason] { done(nullptr, reason); });
}

QString displayTypeName(const QString &type)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("selector"), QStringLiteral("Selector")},
        {QStringLiteral("urltest"), QStringLiteral("URLTest")},
        {QStringLiteral("direct"), QStringLiteral("Direct")},
        {QStringLiteral("block"), QStringLiteral("Reject")},
        {QStringLiteral("dns"), QStringLiteral("DNS")},
        {QStringLiteral("socks"), QStringLiteral("SOCKS")},
        {QStringLiteral("http"), QStringLiteral("HTTP")},
        {QStringLiteral("shadowsocks"), QStringLiteral("Shadowsocks")},
        {QStringLiteral("shadowsocksr"), QStringLiteral("ShadowsocksR")},
        {QStringLiteral("vmess"), QStringLiteral("VMess")},
        {QStringLiteral("trojan"), QStringLiteral("Trojan")},
        {QStringLiteral("vless"), QStringLiteral("VLESS")},
        {QStringLiteral("hysteria"), QStringLiteral("Hysteria")},
        {QStringLiteral("hysteria2"), QStringLiteral("Hysteria2")},
        {QStringLiteral("tuic"), QStringLiteral("TUIC")},
        {QStringLiteral("wireguard"), QStringLiteral("WireGuard")},
        {QStringLiteral("naive"), QStringLiteral("Naive")},
        {QStringLiteral("tor"), QStringLiteral("Tor")},
        {QStringLiteral("ssh"), QStringLiteral("SSH")},
        {QStringLiteral("shadowtls"), QStringLiteral("ShadowTLS")},
        {QStringLiteral("anytls"), QStringLiteral("AnyTLS")},
    };
    // A type missing from the table shows as "Unknown".
    return names.value(type, QStringLiteral("Unknown"));
}

std::unique_ptr<Outbound> makeOutbound(const QJsonObject &config)
{
    const QString type = config.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("direct"))
        return std::make_unique<DirectOutbound>(config);
    if (type == QLatin1String("block"))
        return std::make_unique<RefusingOutbound>(config, QStringLiteral("blocked"));
    // Both socks and http use the shared proxy factory; dns and every other type refuse each dial,
    // and the refusal text names the type.
    if (type == QLatin1String("socks") || type == QLatin1String("http"))
        return makeProxyOutbound(config);
    if (type == QLatin1String("shadowsocks"))
        return makeShadowsocksOutbound(config);
    if (type == QLatin1String("dns"))
        return std::make_unique<RefusingOutbound>(config, QStringLiteral("DNS is not served by this core"));
    return std::make_unique<RefusingOutbound>(config, QStringLiteral("protocol %1 is not supported by this core").arg(type));
}
