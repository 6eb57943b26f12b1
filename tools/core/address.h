#pragma once
#include <QHostAddress>
#include <QString>
#include <optional>

// Where a connection wants to go: a domain name or an IP literal, and a port.
struct Destination
{
    QString host;
    quint16 port = 0;

    // Null when the host is a domain name.
    QHostAddress ip() const;
    bool isDomain() const { return ip().isNull(); }
    // "host:port", with brackets around an IPv6 literal.
    QString toString() const;
};

// Loopback, RFC 1918, link-local, unique-local, CGNAT, unspecified and multicast addresses.
bool isPrivateAddress(QHostAddress address);
// Reads "host:port" or "[v6]:port"; a missing port is an error.
std::optional<Destination> parseHostPort(const QString &text);
