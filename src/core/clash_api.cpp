/*
 * Talks HTTP to the core's controller. Each public call builds a path, sends it through send or
 * patch with the Authorization header fixed in the constructor, and decodes the body with
 * decodeAnswer. Decoding requires valid UTF-8 JSON whose top level is an object. Bodies of 64 KiB
 * or more are decoded on a QtConcurrent worker, which catches the exception and carries its text
 * back in Decoded; decodeAnswer then rethrows it on the awaiting side. The throwing calls report
 * failures as std::runtime_error, while patch and changeMode turn them into Result values.
 */
#include "core/clash_api.h"
#include "build_settings.h"

#include <QCoroFuture>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QUrl>
#include <QtConcurrent>
#include <stdexcept>

namespace {

// Answers above this size (a node list of thousands) are decoded on a worker, so the
// window does not wait for them.
constexpr qsizetype kDecodeOffThreadBytes = 64 * 1024;

// Result of a worker decode: either the object, or the exception text with an empty object.
struct Decoded
{
    QJsonObject object;
    std::string error; // set when decoding failed
};

Decoded decodeCatching(const QByteArray &bytes)
{
    try {
        // jsonDecoder's exceptions are caught here, so the worker's future always yields a value.
        return {ClashApi::jsonDecoder(bytes), {}};
    } catch (const std::exception &e) {
        return {{}, e.what()};
    }
}

QFuture<Decoded> decodeOffThread(const QByteArray &bytes)
{
    // The lambda captures the bytes by value, so the worker keeps its own copy after the caller's
    // buffer is gone.
    return QtConcurrent::run([bytes] { return decodeCatching(bytes); });
}

} // namespace

// The header value is "Bearer " plus the UTF-8 secret, or an empty array when the secret is empty.
ClashApi::ClashApi(const QString &baseUrl, const QString &secret, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_authorization(secret.isEmpty() ? QByteArray("") : QByteArray("Bearer ") + secret.toUtf8())
{
    // The controller is on loopback; a system proxy must never see its secret.
    m_nam.setProxy(QNetworkProxy::NoProxy);
}

QByteArray ClashApi::pathSegment(const QString &name)
{
    // Called with no exclusions, toPercentEncoding also encodes '/'. So a name like "a/b" becomes
    // "a%2Fb" and stays one segment, and "HK 1" becomes "HK%201".
    return QUrl::toPercentEncoding(name);
}

QJsonObject ClashApi::jsonDecoder(const QByteArray &bytes)
{
    // Checked before parsing, so non-UTF-8 bytes get their own message.
    if (!bytes.isValidUtf8())
        throw std::runtime_error("controller answer is not valid UTF-8");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("controller answer is not JSON: " + error.errorString().toStdString());
    if (!doc.isObject())
        throw std::runtime_error("controller answer is not a JSON object");
    return doc.object();
}

QCoro::Task<QJsonObject> ClashApi::decodeAnswer(QByteArray bytes)
{
    // A 10 KB body is decoded inline on the calling thread; a 100 KB body goes to the worker.
    if (bytes.size() < kDecodeOffThreadBytes)
        co_return jsonDecoder(bytes);
    QFuture<Decoded> decoding = decodeOffThread(bytes);
    const Decoded decoded = co_await decoding;
    if (!decoded.error.empty())
        throw std::runtime_error(decoded.error);
    co_return decoded.object;
}

QNetworkRequest ClashApi::request(const QByteArray &pathAndQuery) const
{
    // StrictMode with fromEncoded expects the path to be percent-encoded already, which is why
    // names go through pathSegment first.
    QNetworkRequest req(QUrl::fromEncoded(m_baseUrl.toUtf8() + pathAndQuery, QUrl::StrictMode));
    // An empty value is still sent: a null QByteArray would drop the header instead.
    req.setRawHeader("Authorization", m_authorization);
    return req;
}

QCoro::Task<QByteArray> ClashApi::send(QByteArray verb, QByteArray pathAndQuery, QByteArray jsonBody)
{
    QNetworkRequest req = request(pathAndQuery);
    // Only body-carrying verbs get the JSON content type; GET and DELETE send none.
    if (verb == "PUT" || verb == "PATCH")
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const HttpReply reply = co_await sendHttp(m_nam, req, verb, jsonBody);
    // Only a failed transfer throws; a transferred body is returned whatever its status.
    if (!reply.transferred())
        throw std::runtime_error("controller request failed: " + reply.failureText().toStdString());
    co_return reply.body;
}

QCoro::Task<QJsonObject> ClashApi::getProxies()
{
    const QByteArray verb("GET"), path("/proxies");
    const QByteArray body = co_await send(verb, path);
    co_return co_await decodeAnswer(body);
}

QCoro::Task<QJsonObject> ClashApi::delay(QString name, bool isGroup)
{
    // The probe URL is percent-encoded so its own '?' or '&' cannot split this query.
    const QByteArray query = "timeout=10000&url="
        + QUrl::toPercentEncoding(BuildSettings::string("connectivityProbeUrl"));
    // Example: a group named "G 1" gives "/group/G%201/delay?timeout=10000&url=" plus the encoded
    // probe URL.
    const QByteArray path = (isGroup ? QByteArray("/group/") : QByteArray("/proxies/")) + pathSegment(name)
        + "/delay?" + query;
    const QByteArray verb("GET");
    const QByteArray body = co_await send(verb, path);
    co_return co_await decodeAnswer(body);
}

QCoro::Task<> ClashApi::change(QString name)
{
    const QJsonObject payload{{QStringLiteral("name"), name}};
    const QByteArray json = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    // The PUT body names the member to select in the group called "proxy"; the answer body is
    // discarded.
    const QByteArray verb("PUT"), path("/proxies/proxy");
    co_await send(verb, path, json);
}

QCoro::Task<QJsonObject> ClashApi::connections()
{
    const QByteArray verb("GET"), path("/connections");
    const QByteArray body = co_await send(verb, path);
    co_return co_await decodeAnswer(body);
}

QCoro::Task<> ClashApi::closeAllConnections()
{
    const QByteArray verb("DELETE"), path("/connections");
    co_await send(verb, path);
}

QCoro::Task<Result<HttpReply>> ClashApi::patch(QByteArray path, QByteArray jsonBody)
{
    // Every failure, including a failed transfer, is caught below, so patch never throws.
    try {
        QNetworkRequest req = request(path);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        const QByteArray verb("PATCH");
        HttpReply reply = co_await sendHttp(m_nam, req, verb, jsonBody);
        if (!reply.transferred())
            throw std::runtime_error("controller request failed: " + reply.failureText().toStdString());
        co_return Result<HttpReply>::success(std::move(reply));
    } catch (const std::exception &e) {
        co_return Result<HttpReply>::fromException(e, ErrorType::failedToDoHTTP);
    }
}

QCoro::Task<Result<bool>> ClashApi::changeMode(ClashModeType mode)
{
    const QJsonObject payload{{QStringLiteral("mode"), clashModeName(mode)}};
    const QByteArray json = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    const QByteArray path("/configs");
    const Result<HttpReply> r = co_await patch(path, json);
    // The failure keeps patch's message and stack trace; any completed request counts as success.
    if (r.isFailure())
        co_return Result<bool>::failure(r.message, ErrorType::failedToDoHTTP, r.stackTrace);
    co_return Result<bool>::success(true);
}
