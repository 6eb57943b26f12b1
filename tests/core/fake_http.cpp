/*
 * Serves a loopback HTTP server with no routes, so every request reaches one catch-all callback.
 * That callback converts the request into a Request, appends it to `requests`, asks `handler` for
 * an Answer, emits `received`, and then writes the answer either at once or after its delay. The
 * Request helpers read what was recorded: case-insensitive header lookups, form-body decoding and
 * query lookups.
 */
#include "fake_http.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

bool FakeHttp::Request::hasHeader(const QByteArray &name) const
{
    // Names compare without case and the first match wins. hasHeader tells a header sent with an
    // empty value apart from one not sent at all.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray FakeHttp::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QList<QPair<QString, QString>> FakeHttp::Request::formFields() const
{
    QList<QPair<QString, QString>> out;
    // Empty pairs from "a=1&&b=2" are skipped, and a pair without '=' gets an empty value.
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Plus signs become spaces before percent-decoding, so "a+b=c%2Bd" gives ("a b", "c+d").
        name.replace('+', ' ');
        value.replace('+', ' ');
        out.append({QUrl::fromPercentEncoding(name), QUrl::fromPercentEncoding(value)});
    }
    return out;
}

QString FakeHttp::Request::queryItem(const QString &name) const
{
    return QUrlQuery(QString::fromUtf8(query)).queryItemValue(name, QUrl::FullyDecoded);
}

FakeHttp::FakeHttp(QObject *parent) : QObject(parent)
{
    // With no routes registered, the missing handler receives every request.
    m_server.setMissingHandler([this](const QHttpServerRequest &req, QHttpServerResponder &&responder) {
        Request r;
        // Methods other than these five are recorded as "OTHER".
        r.method = req.method() == QHttpServerRequest::Method::Get ? "GET"
            : req.method() == QHttpServerRequest::Method::Put      ? "PUT"
            : req.method() == QHttpServerRequest::Method::Patch    ? "PATCH"
            : req.method() == QHttpServerRequest::Method::Delete   ? "DELETE"
            : req.method() == QHttpServerRequest::Method::Post     ? "POST"
                                                                   : "OTHER";
        // Fully encoded, so tests see the path and query as sent, percent-escapes included.
        r.path = req.url().path(QUrl::FullyEncoded).toUtf8();
        r.query = req.url().query(QUrl::FullyEncoded).toUtf8();
        r.headers = req.headers();
        r.body = req.body();
        requests.append(r);
        // Without a handler the default Answer, 200 with "{}", is sent.
        const Answer a = handler ? handler(r) : Answer{};
        // Emitted before the answer is written, whether or not it is delayed.
        emit received(r.path);
        auto send = [a](QHttpServerResponder &res) {
            // Only a 204 with an empty body uses the no-content write.
            if (a.body.isEmpty() && a.status == 204)
                res.write(QHttpServerResponder::StatusCode::NoContent);
            else
                res.write(a.body, a.contentType, static_cast<QHttpServerResponder::StatusCode>(a.status));
        };
        if (a.delayMs <= 0) {
            send(responder);
            return;
        }
        // The responder moves into a shared pointer so that it outlives this callback until the
        // timer fires.
        auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
        // The client may have given up and closed the connection meanwhile.
        QPointer<QTcpSocket> socket = held->socket();
        // The timer is tied to this object, so deleting the server drops pending answers; a socket
        // that has closed gets nothing.
        QTimer::singleShot(a.delayMs, this, [held, send, socket] {
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                send(*held);
        });
    });
}

quint16 FakeHttp::listen(quint16 port)
{
    // Binds only to the local host; the port that was bound is stored and returned.
    m_port = m_server.listen(QHostAddress::LocalHost, port);
    return m_port;
}

QString FakeHttp::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Matches on the encoded path, so a prefix containing escapes must be written encoded.
QList<FakeHttp::Request> FakeHttp::requestsTo(const QByteArray &prefix) const
{
    QList<Request> out;
    for (const auto &r : requests)
        if (r.path.startsWith(prefix))
            out.append(r);
    return out;
}
