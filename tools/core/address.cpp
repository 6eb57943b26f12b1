/*
 * Parses and formats host:port destinations and sorts IP addresses into non-public ranges.
 * parseHostPort splits text into a Destination, ip() tells an IP literal from a domain name by
 * trying to parse the host, toString() rebuilds the text form, and isPrivateAddress checks an
 * address against a fixed list of ranges.
 */
#include "address.h"

QHostAddress Destination::ip() const
{
    QHostAddress address;
    // setAddress fails for a domain name such as "example.com", and the null address returned here
    // is what marks a domain.
    if (!address.setAddress(host))
        return {};
    return address;
}

QString Destination::toString() const
{
    // Only an IPv6 literal gets brackets: host "::1" with port 9090 gives "[::1]:9090", while
    // "example.com" stays bare.
    const bool v6 = ip().protocol() == QAbstractSocket::IPv6Protocol;
    return (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') + QString::number(port);
}

bool isPrivateAddress(QHostAddress address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    // Built once on the first call; each entry pairs a network address with its prefix length.
    static const QList<QPair<QHostAddress, int>> ranges = {
        QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10")),
        QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("224.0.0.0/4")),
        QHostAddress::parseSubnet(QStringLiteral("255.255.255.255/32")),
        QHostAddress::parseSubnet(QStringLiteral("::/128")),
        QHostAddress::parseSubnet(QStringLiteral("::1/128")),
        QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),
        QHostAddress::parseSubnet(QStringLiteral("fe80::/10")),
        QHostAddress::parseSubnet(QStringLiteral("ff00::/8")),
    };
    for (const auto &range : ranges)
        if (address.isInSubnet(range))
            return true;
    return false;
}

std::optional<Destination> parseHostPort(const QString &text)
{
    QString host;
    QString port;
    // For "[::1]:9090", close is 4, so the host is "::1" and the port is "9090"; a bracket with no
    // "]:" after it is rejected.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return std::nullopt;
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        // Without brackets exactly one colon is allowed, so a bare IPv6 literal fails; the host
        // may be empty, as in ":9090".
        if (colon < 0 || text.indexOf(QLatin1Char(':')) != colon)
            return std::nullopt;
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // An empty or non-numeric port fails toUInt, and anything above 65535 cannot fit a quint16.
    if (!ok || number > 65535)
        return std::nullopt;
    return Destination{host, quint16(number)};
}
