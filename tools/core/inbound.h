#pragma once
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <functional>
#include <optional>

class Core;
class QTcpSocket;

// Decides a user name and password: nullopt refuses them; otherwise the outbound every
// connection of that user must take ("" for the usual rules).
using Authenticator = std::function<std::optional<QString>(const QString &user, const QString &password)>;

struct InboundOptions
{
    QString tag;
    QString type; // "http", "mixed" (HTTP and SOCKS5 on one port) or "socks"
    QHostAddress listen;
    quint16 port = 0;
    Authenticator authenticate; // null: no credentials asked
};

// A local proxy listener: HTTP (CONNECT and plain requests) and SOCKS5 CONNECT.
class ProxyInbound : public QObject
{
    Q_OBJECT
public:
    ProxyInbound(Core *core, InboundOptions options, QObject *parent = nullptr);
    bool start(QString *error);
    quint16 port() const { return m_server.serverPort(); }
    const InboundOptions &options() const { return m_options; }

private:
    Core *m_core;
    InboundOptions m_options;
    QTcpServer m_server;
};

// Reads one client's handshake, then hands the socket to the core.
class ProxySession : public QObject
{
    Q_OBJECT
public:
    ProxySession(Core *core, const InboundOptions &options, QTcpSocket *socket);

private:
    enum class Stage { Detect, SocksGreeting, SocksAuth, SocksRequest, Http, Done };
    void process();
    bool socksGreeting();
    bool socksAuth();
    bool socksRequest();
    bool httpRequest();
    void fail(const QByteArray &reply);
    void dispatch(const QString &host, quint16 port, QByteArray firstBytes, QByteArray successReply, QByteArray failureReply);

    Core *m_core;
    const InboundOptions &m_options;
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    Stage m_stage = Stage::Detect;
    QString m_forced;
};
