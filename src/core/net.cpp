/*
 * Runs one HTTP request through a Qt network manager as a coroutine and gathers its outcome into
 * an HttpReply. sendHttp arms a single-shot deadline timer and, when a cap is set, a download-size
 * watcher; either one aborts the reply and flags the result. It then waits for the reply to
 * finish, copies status, error and headers (plus the body when nothing was aborted), and schedules
 * the reply for deletion.
 */
#include "core/net.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

QByteArray HttpReply::header(const QByteArray &name) const
{
    // Linear, case-insensitive scan; the first matching header wins, so a repeated header yields
    // only its first value.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QString HttpReply::failureText() const
{
    if (timedOut)
        return QStringLiteral("timed out");
    if (tooLarge)
        return QStringLiteral("response too large");
    // Checked after the abort flags, because an abort by the timer or the size cap also sets an
    // error; with no error at all the status is the reason, e.g. "HTTP 404".
    if (error != QNetworkReply::NoError)
        return errorString;
    return QStringLiteral("HTTP %1").arg(status);
}

QCoro::Task<HttpReply> sendHttp(QNetworkAccessManager &nam, QNetworkRequest request, QByteArray verb,
                                QByteArray body, HttpOptions options)
{
    HttpReply out;
    // Zero turns off Qt's inactivity timeout; the deadline timer below bounds the whole exchange
    // instead.
    request.setTransferTimeout(0);
    QPointer<QNetworkReply> reply = nam.sendCustomRequest(request, verb, body);

    QTimer deadline;
    deadline.setSingleShot(true);
    // The reply is the connection's context, so the lambda stops firing once the reply is
    // destroyed; `out` lives in this coroutine frame.
    QObject::connect(&deadline, &QTimer::timeout, reply, [&out, reply] {
        out.timedOut = true;
        reply->abort();
    });
    if (options.maxBody >= 0) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&out, reply, cap = options.maxBody](qint64 received, qint64) {
            if (received > cap && !out.tooLarge) {
                out.tooLarge = true;
                reply->abort();
            }
        });
    }
    deadline.start(options.deadline);

    if (!reply->isFinished())
        co_await qCoro(reply.data()).waitForFinished();
    deadline.stop();
    // After our own abort() this coroutine resumes inside that call; let it unwind
    // before a caller may delete the manager that owns the reply.
    if (out.timedOut || out.tooLarge)
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));

    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    out.errorString = reply->errorString();
    out.headers = reply->rawHeaderPairs();
    // After an abort the body would be partial, so it stays empty.
    if (!out.timedOut && !out.tooLarge)
        out.body = reply->readAll();
    reply->deleteLater();
    co_return out;
}
