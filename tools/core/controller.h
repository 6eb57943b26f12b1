#pragma once
#include "address.h"
#include "http_head.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <functional>

class Core;
class Outbound;
class QTcpSocket;

// The Clash-compatible controller API, in the shapes sing-box answers with.
class Controller : public QObject
{
    Q_OBJECT
public:
    Controller(Core *core, QString address, QString secret, QObject *parent = nullptr);
    bool start(QString *error);

    struct Request
    {
        HttpHead head;
        QStringList path;
        QHash<QString, QString> query;
        QByteArray body;
    };
    // Answers exactly once: a status and a JSON body (empty for 204).
    using Respond = std::function<void(int status, const QByteArray &body)>;
    void handle(const Request &request, Respond respond);

private:
    bool authorized(const HttpHead &head) const;
    void proxies(const Request &request, const Respond &respond);
    void group(const Request &request, const Respond &respond);
    void configs(const Request &request, const Respond &respond);
    void connections(const Request &request, const Respond &respond);
    void proxyDelay(Outbound *outbound, const Request &request, const Respond &respond);
    QJsonObject proxyInfo(const Outbound *outbound) const;

    Core *m_core;
    QString m_address;
    QByteArray m_secret;
    QTcpServer m_server;
};

// One client connection of the controller: requests are read and answered in turn.
class ControllerSession : public QObject
{
    Q_OBJECT
public:
    ControllerSession(Controller *controller, QTcpSocket *socket);

private:
    void process();
    void answer(int status, const QByteArray &body);

    Controller *m_controller;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    std::optional<HttpHead> m_head; // waiting for its body
    qsizetype m_bodyLength = 0;
    bool m_busy = false;
    bool m_closeAfter = false;
};
