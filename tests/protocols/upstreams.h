#pragma once
// Real proxy servers from Debian for tests, each on 127.0.0.1 at a free port:
//
//   Upstreams up(dir.path());
//   up.startSocks("socks", "127.0.0.2");                 // microsocks, no credentials
//   up.startHttp("http-auth", "127.0.0.5", "u", "p");    // tinyproxy with BasicAuth
//   up.startShadowsocks("ss", "127.0.0.6", "aes-128-gcm", "pw");  // ss-server
//   up.get("socks").port;
//
// Every server connects out from its own loopback address (127.0.0.x), so OriginServer can
// tell which one carried a request. Nothing leaves loopback.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <map>
#include <QObject>
#include <QProcess>
#include <QTcpServer>
#include <memory>

struct Upstream
{
    QString name;
    quint16 port = 0;
    QHostAddress source; // where its outgoing connections come from
    QString username;
    QString password;
    QString method;
};

class Upstreams
{
public:
    explicit Upstreams(QString dir);
    ~Upstreams();
    Upstreams(const Upstreams &) = delete;
    Upstreams &operator=(const Upstreams &) = delete;

    bool startSocks(const QString &name, const QString &source, const QString &user = {}, const QString &password = {});
    bool startHttp(const QString &name, const QString &source, const QString &user = {}, const QString &password = {});
    bool startShadowsocks(const QString &name, const QString &source, const QString &method, const QString &password);
    const Upstream &get(const QString &name) const { return m_upstreams.at(name).first; }
    // Why the last start failed, with the server's output.
    const QString &error() const { return m_error; }

private:
    bool launch(Upstream upstream, const QString &program, const QStringList &arguments);

    QString m_dir;
    std::map<QString, std::pair<Upstream, std::unique_ptr<QProcess>>> m_upstreams;
    QString m_error;
};

// A loopback port nobody listens on (taken from the kernel, then released).
quint16 freeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port.
bool waitForListener(quint16 port, int timeoutMs = 5000);

// The bytes GET /bytes/N answers: a pattern in which a lost, repeated or reordered piece shows.
QByteArray patternBytes(qsizetype size);

// A loopback web server that notes which address each request came from.
//   GET|HEAD /bytes/N  -> N pattern bytes
//   POST /sha1         -> the hex SHA-1 of the request body
//   anything else      -> 200 "origin"
class OriginServer : public QObject
{
    Q_OBJECT
public:
    struct Seen
    {
        QByteArray method;
        QByteArray target;
        QHostAddress peer;
    };
    explicit OriginServer(QObject *parent = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    const QList<Seen> &seen() const { return m_seen; }
    // Peers of the requests after the first `from` (only those with `method`, when given).
    QList<QHostAddress> peersSince(qsizetype from, const QByteArray &method = {}) const;

private:
    void onConnection();

    QTcpServer m_server;
    QList<Seen> m_seen;
};

// One exchange through a proxy (or none), waited for on the event loop.
struct Fetched
{
    int status = 0; // 0: no HTTP answer
    QByteArray body;
    QString error;
};
enum class Via { Direct, HttpProxy, Socks5 };
Fetched fetch(const QString &url, Via via, quint16 proxyPort, const QByteArray &postBody = {}, int timeoutMs = 20000);
