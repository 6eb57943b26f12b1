#pragma once
// Loopback HTTP peers for tests, both listening on 127.0.0.1 only:
//
//   SubscriptionServer server;                  // answers every request with setReply()'s reply
//   server.setReply({.status = 404, .headers = {{"content-type", "text/html"}}, .body = "<html>"});
//   QUrl url = server.url();                    // http://127.0.0.1:<port>/sub
//   server.requests();                          // what arrived: method, target, headers
//
//   CountingProxy proxy;                        // an HTTP forward proxy (GET absolute-URI and CONNECT)
//   directAPIPortMirror = proxy.port();         // ... so httpGet goes through it
//   proxy.requestCount();                       // requests that reached it
//
// The proxy forwards only to 127.0.0.1 / localhost; other targets get 403.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>
#include <functional>

using FixtureHeaders = QList<QPair<QByteArray, QByteArray>>;

// One answer of SubscriptionServer. Headers are sent as given, in order; a
// Content-Length is added unless the headers hold one or `contentLength` is false.
struct FixtureReply
{
    int status = 200;
    FixtureHeaders headers;
    QByteArray body;
    int delayMs = 0;          // wait this long before the status line
    int trickleMs = 0;        // > 0: send the body in `trickleChunks` pieces this far apart
    int trickleChunks = 10;
    bool contentLength = true;
    bool hang = false;        // read the request and never answer
};

struct RecordedRequest
{
    QByteArray method;
    QByteArray target;
    FixtureHeaders headers;
    QByteArray header(const QByteArray &name) const; // first match, name case-insensitive
};

class SubscriptionServer : public QObject
{
    Q_OBJECT
public:
    explicit SubscriptionServer(QObject *parent = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path = QStringLiteral("/sub")) const;

    // Every later request gets this reply (default: 200 with an empty body).
    void setReply(FixtureReply reply);
    // Or a reply chosen per request.
    void setHandler(std::function<FixtureReply(const RecordedRequest &)> handler);

    const QList<RecordedRequest> &requests() const { return m_requests; }
    int requestCount() const { return m_requests.size(); }

signals:
    void requestReceived();

private:
    void onConnection();
    void answer(class QTcpSocket *socket, const RecordedRequest &request);

    QTcpServer m_server;
    std::function<FixtureReply(const RecordedRequest &)> m_handler;
    QList<RecordedRequest> m_requests;
};

class CountingProxy : public QObject
{
    Q_OBJECT
public:
    explicit CountingProxy(QObject *parent = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    QString address() const; // "127.0.0.1:<port>"

    // Accept requests and never answer them (a proxy that stalls).
    void setHang(bool hang) { m_hang = hang; }

    int requestCount() const { return m_targets.size(); }
    // Request targets as received: the absolute URI of a GET, host:port of a CONNECT.
    const QList<QByteArray> &targets() const { return m_targets; }

private:
    void onConnection();

    QTcpServer m_server;
    QList<QByteArray> m_targets;
    bool m_hang = false;
};
