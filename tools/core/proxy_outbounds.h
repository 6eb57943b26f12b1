#pragma once
#include "outbound.h"

#include <QByteArray>
#include <functional>

class QTcpSocket;

// What a handshake step made of the server's bytes so far.
struct HandshakeStep
{
    enum State { More, Done, Failed } state = More;
    QString error;
};

// Drives a proxy handshake on a connected socket: `step` reads what it needs from the
// socket (never beyond its own reply) whenever bytes arrive, and may write the next request.
// The socket is handed to `done` once a step says Done; on failure or timeout it is deleted.
void runHandshake(QTcpSocket *socket, std::function<HandshakeStep(QTcpSocket *)> step, Outbound::DialDone done);

// sing-box "socks" (version 5 only) and "http" (CONNECT, no TLS).
class ProxyOutbound final : public Outbound
{
public:
    enum class Kind { Socks5, HttpConnect };
    ProxyOutbound(const QJsonObject &config, Kind kind);
    void dial(const Destination &to, DialDone done) override;

private:
    Kind m_kind;
    QString m_server;
    quint16 m_port = 0;
    QString m_username;
    QString m_password;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

// A "socks" or "http" outbound; options this core cannot honour make a refusing one.
std::unique_ptr<Outbound> makeProxyOutbound(const QJsonObject &config);

// The SOCKS5 address of a destination (ATYP, address, port), as both SOCKS5 and
// Shadowsocks write it.
QByteArray socksAddress(const Destination &to);
