#pragma once
#include "core_runner.h"

#include <QHttpServer>
#include <QObject>

class QHttpServerRequest;

// The HTTP face of the service: /run_core, /close_core and /close_vuz on 127.0.0.1.
// Every request must come from the client itself: the Host is this listener, the Origin
// is the client's, and "key" is the per-user secret from the key file.
class VuzService : public QObject
{
    Q_OBJECT
public:
    VuzService(quint16 port, QString coreProgram, QString runFolder, QObject *parent = nullptr);
    bool listen();

private:
    // Empty when the request may proceed; otherwise why it is refused (never the key).
    QString refusal(const QHttpServerRequest &request, const QHash<QString, QString> &fields) const;

    quint16 m_port;
    bool m_closing = false;
    QHttpServer m_server;
    CoreRunner m_runner;
};

// Decodes an application/x-www-form-urlencoded body; a repeated name keeps its first value.
QHash<QString, QString> parseFormBody(const QByteArray &body);
