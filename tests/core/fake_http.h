#pragma once
#include <QByteArray>
#include <QHttpServer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>

// A loopback HTTP server standing in for the core's controller or the VUZ service.
// Every request is recorded; `handler` decides each answer (default: 200 "{}").
class FakeHttp : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path; // as sent, percent-encoding kept
        QByteArray query;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool hasHeader(const QByteArray &name) const;
        QByteArray header(const QByteArray &name) const;
        // Form fields of an x-www-form-urlencoded body, in order.
        QList<QPair<QString, QString>> formFields() const;
        QString queryItem(const QString &name) const;
    };
    struct Answer
    {
        int status = 200;
        QByteArray body = "{}";
        int delayMs = 0; // the answer is held back this long
        QByteArray contentType = "application/json";
    };
    using Handler = std::function<Answer(const Request &)>;

    explicit FakeHttp(QObject *parent = nullptr);
    // Listens on 127.0.0.1 at `port` (0: any free port); returns the port.
    quint16 listen(quint16 port = 0);
    quint16 port() const { return m_port; }
    QString baseUrl() const;

    Handler handler;
    QList<Request> requests;
    // Requests whose path starts with `prefix`.
    QList<Request> requestsTo(const QByteArray &prefix) const;

signals:
    void received(const QByteArray &path);

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};
