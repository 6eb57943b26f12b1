#pragma once
#include "address.h"

#include <QIODevice>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

// One outbound of the configuration. A protocol is one subclass: it opens a byte stream
// to a destination, and the relay does the rest.
class Outbound
{
public:
    // Runs once, from the event loop: a connected stream (the caller owns it) or an error.
    using DialDone = std::function<void(QIODevice *stream, const QString &error)>;

    explicit Outbound(const QJsonObject &config);
    virtual ~Outbound() = default;

    const QString &tag() const { return m_tag; }
    // The configuration's type, such as "shadowsocks".
    const QString &type() const { return m_type; }
    // The controller's name for the type, such as "Shadowsocks".
    QString displayType() const;
    virtual bool udp() const { return m_udp; }
    // False when every connection would be refused (block, protocols this core lacks).
    virtual bool canDial() const { return true; }
    virtual void dial(const Destination &to, DialDone done) = 0;

private:
    QString m_tag;
    QString m_type;
    bool m_udp = true;
};

class DirectOutbound final : public Outbound
{
public:
    using Outbound::Outbound;
    void dial(const Destination &to, DialDone done) override;
};

// "block", "dns" and every protocol this core cannot speak yet: listed, never connected.
class RefusingOutbound final : public Outbound
{
public:
    RefusingOutbound(const QJsonObject &config, QString reason);
    bool canDial() const override { return false; }
    void dial(const Destination &to, DialDone done) override;

private:
    QString m_reason;
};

class QTcpSocket;

// Connecting and a proxy's handshake must finish within this.
constexpr int dialTimeoutMs = 10000;

// Connects to host:port within the dial timeout; `done` gets the connected socket (the
// caller owns it) or an error.
void dialTcp(const QString &host, quint16 port, std::function<void(QTcpSocket *socket, const QString &error)> done);

QString displayTypeName(const QString &type);
// Builds a non-group outbound; protocols this core lacks become refusing ones.
std::unique_ptr<Outbound> makeOutbound(const QJsonObject &config);
