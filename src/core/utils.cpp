#include "core/utils.h"

#include <QCoroTimer>
#include <QTcpServer>
#include <QUuid>
#include <stdexcept>

int directAPIPortMirror = 0;
QString appLifecycleState = QStringLiteral("resumed");

QCoro::Task<> delay()
{
    co_await QCoro::sleepFor(std::chrono::seconds(1));
}

QCoro::Task<int> getUnusedPort()
{
    // Listening on port 0 lets the system choose; the server is closed before returning so the
    // caller can bind the port itself.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no loopback socket could be opened: " + server.errorString().toStdString());
    const int port = server.serverPort();
    server.close();
    co_return port;
}

QString uuidWithoutBash()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toLower();
}

QLocale parseLocale(const QString &text)
{
    // Only whole parts count: "zh_TW" splits into "zh" and "tw" and gives the Traditional locale,
    // "en_US" gives English, and anything else, "fr_FR" included, falls back to Simplified
    // Chinese.
    const QStringList parts = text.toLower().split(QLatin1Char('_'));
    if (parts.contains(QStringLiteral("hk")) || parts.contains(QStringLiteral("tw")))
        return QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::HongKong);
    if (parts.contains(QStringLiteral("en")))
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

// ---- httpGet / fetchWithProxy ----
#include "foundation/log.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <memory>

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

namespace {

QCoro::Task<HttpReply> getOnce(QUrl uri, HttpHeaders headers, QNetworkProxy proxy)
{
    if (!isHttpUrl(uri))
        throw HttpException(QStringLiteral("only http and https URLs are fetched"));
    QNetworkAccessManager nam;
    nam.setProxy(proxy);
    QNetworkRequest request(uri);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    HttpOptions options;
    options.deadline = kHttpGetDeadline;
    options.maxBody = kMaxResponseBytes;
    QCoro::Task<HttpReply> exchange = sendHttp(nam, request, QByteArrayLiteral("GET"), QByteArray(), options);
    HttpReply reply = co_await exchange;
    if (!reply.transferred())
        throw HttpException(reply.failureText(), reply.tooLarge);
    // Names are lower-cased in place so callers can look up "content-type" whatever case the
    // server sent.
    for (auto &h : reply.headers)
        h.first = h.first.toLower();
    co_return reply;
}

} // namespace

QCoro::Task<HttpReply> fetchWithProxy(QUrl uri, HttpHeaders headers, QString proxy)
{
    const int colon = proxy.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = colon > 0 ? proxy.mid(colon + 1).toInt(&ok) : 0;
    if (!ok || port < 0 || port > 65535)
        throw HttpException(QStringLiteral("bad proxy address ") + proxy);
    const QNetworkProxy httpProxy(QNetworkProxy::HttpProxy, proxy.left(colon), static_cast<quint16>(port));
    QCoro::Task<HttpReply> attempt = getOnce(std::move(uri), std::move(headers), httpProxy);
    co_return co_await attempt;
}

QCoro::Task<HttpReply> httpGet(QUrl uri, HttpHeaders headers)
{
    // Checked before the proxied try so a rejected URL throws at once instead of being logged and
    // tried twice.
    if (!isHttpUrl(uri))
        throw HttpException(QStringLiteral("only http and https URLs are fetched"));
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(directAPIPortMirror);
    try {
        QCoro::Task<HttpReply> proxied = fetchWithProxy(uri, headers, proxy);
        co_return co_await proxied;
    } catch (const std::exception &e) {
        qCCritical(lcCore).noquote() << "GET through the direct inbound" << proxy << "failed:" << e.what();
    }
    QCoro::Task<HttpReply> direct = getOnce(std::move(uri), std::move(headers), QNetworkProxy(QNetworkProxy::NoProxy));
    co_return co_await direct;
}
