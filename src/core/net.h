#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <chrono>

class QNetworkAccessManager;

// The outcome of one HTTP exchange. A reply that was aborted by its deadline or its
// size cap reports so; `error` is Qt's view of the transfer (HTTP statuses included).
struct HttpReply
{
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    bool timedOut = false;
    bool tooLarge = false;

    // The transfer completed and produced a body; HTTP statuses are left to the caller.
    bool transferred() const
    {
        return !timedOut && !tooLarge
            && (error == QNetworkReply::NoError || (status > 0 && error >= QNetworkReply::ContentAccessDenied));
    }
    QByteArray header(const QByteArray &name) const;
    // Human-readable reason for a failed transfer (no URL, which may carry secrets).
    QString failureText() const;
};

struct HttpOptions
{
    std::chrono::milliseconds deadline{5000};
    qint64 maxBody = -1; // bytes; -1 for no cap
};

// Sends one request and waits for the whole exchange, body included, within the
// deadline: the timer aborts the reply, unlike Qt's inactivity timeout.
QCoro::Task<HttpReply> sendHttp(QNetworkAccessManager &nam, QNetworkRequest request, QByteArray verb,
                                QByteArray body = {}, HttpOptions options = {});
