#pragma once
#include "core/net.h"
#include "core/node_item.h"
#include "foundation/result.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

// Client of the running core's Clash-compatible controller API. Every exchange is cut
// off after 5 seconds; no call looks at the HTTP status, answers are judged by content.
class ClashApi : public QObject
{
    Q_OBJECT
public:
    // `baseUrl` is "http://127.0.0.1:<port>".
    ClashApi(const QString &baseUrl, const QString &secret, QObject *parent = nullptr);

    const QString &baseUrl() const { return m_baseUrl; }

    // These throw on a network error, a time-out, or an answer that is not a UTF-8 JSON object.
    QCoro::Task<QJsonObject> getProxies();
    QCoro::Task<QJsonObject> delay(QString name, bool isGroup = false);
    QCoro::Task<> change(QString name);
    QCoro::Task<QJsonObject> connections();
    QCoro::Task<> closeAllConnections();

    // Success (true) once the request completed, whatever its status; never throws.
    QCoro::Task<Result<bool>> changeMode(ClashModeType mode);

    // Strict UTF-8, JSON, and an object; throws otherwise.
    static QJsonObject jsonDecoder(const QByteArray &bytes);
    // jsonDecoder, on a worker thread for large answers.
    static QCoro::Task<QJsonObject> decodeAnswer(QByteArray bytes);
    // One percent-encoded path segment for a node or group name.
    static QByteArray pathSegment(const QString &name);

private:
    QNetworkRequest request(const QByteArray &pathAndQuery) const;
    QCoro::Task<QByteArray> send(QByteArray verb, QByteArray pathAndQuery, QByteArray jsonBody = {});
    QCoro::Task<Result<HttpReply>> patch(QByteArray path, QByteArray jsonBody);

    QString m_baseUrl;
    QByteArray m_authorization;
    QNetworkAccessManager m_nam;
};
