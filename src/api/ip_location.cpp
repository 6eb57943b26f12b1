#include "api/ip_location.h"
#include "build_settings.h"
#include "core/utils.h"
#include "foundation/json.h"
#include "foundation/log.h"

#include <QUrl>
#include <stdexcept>

QString IPLocale::toString() const
{
    return countryCode.isEmpty() ? languageCode : languageCode + QLatin1Char('_') + countryCode;
}

IPInfo::IPInfo(QString ip, IPLocale locale)
    : ip(std::move(ip))
    , flag(locale.countryCode == QLatin1String("CN") ? QStringLiteral("🇨🇳") : QString())
    , locale(std::move(locale))
{
}

QString IPInfo::toString() const
{
    return flag + QLatin1Char(' ') + locale.toString() + QLatin1Char('(') + ip + QLatin1Char(')');
}

namespace IPLocation {

std::optional<IPInfo> currentIPInfo;

namespace {

QString serviceUrl(const char *hostKey, const char *path)
{
    QString host = BuildSettings::string(hostKey);
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host + QLatin1String(path);
}

// The status is not looked at: only a JSON object with a text "ip" counts.
IPInfo parseAnswer(const QByteArray &body)
{
    const OJson answer = OJson::parse(body.constBegin(), body.constEnd());
    if (!answer.is_object())
        throw std::runtime_error("geolocation answer is not a JSON object");
    const auto ip = answer.find("ip");
    if (ip == answer.end() || !ip->is_string())
        throw std::runtime_error("geolocation answer has no text \"ip\"");
    IPLocale locale;
    const auto country = answer.find("country_code");
    if (country != answer.end() && !country->is_null()) {
        if (!country->is_string())
            throw std::runtime_error("geolocation answer's \"country_code\" is not text");
        locale.countryCode = fromStd(country->get<std::string>());
    }
    return IPInfo(fromStd(ip->get<std::string>()), locale);
}

QCoro::Task<IPInfo> askService(QString url)
{
    QCoro::Task<HttpReply> get = httpGet(QUrl(url));
    const HttpReply reply = co_await get;
    co_return parseAnswer(reply.body);
}

} // namespace

QCoro::Task<IPInfo> _ip2location()
{
    QCoro::Task<IPInfo> ask = askService(serviceUrl("ipLocationHostA", "/"));
    co_return co_await ask;
}

QCoro::Task<IPInfo> _ipAPIIo()
{
    QCoro::Task<IPInfo> ask = askService(serviceUrl("ipLocationHostB", "/json"));
    co_return co_await ask;
}

QCoro::Task<Result<IPInfo>> getIP()
{
    try {
        QCoro::Task<IPInfo> first = _ip2location();
        co_return Result<IPInfo>::success(co_await first);
    } catch (const std::exception &e) {
        qCInfo(lcService).noquote() << "IP lookup, first service failed:" << e.what();
    }
    try {
        QCoro::Task<IPInfo> second = _ipAPIIo();
        co_return Result<IPInfo>::success(co_await second);
    } catch (const std::exception &e) {
        qCInfo(lcService).noquote() << "IP lookup, second service failed:" << e.what();
    }
    co_return Result<IPInfo>::failure(QString());
}

QCoro::Task<Result<IPInfo>> getLocalIP()
{
    QCoro::Task<Result<IPInfo>> lookup = getIP();
    Result<IPInfo> result = co_await lookup;
    if (!result.isFailure() && result.data)
        currentIPInfo = *result.data;
    co_return result;
}

QCoro::Task<> initIPinfo()
{
    QCoro::Task<Result<IPInfo>> lookup = getLocalIP();
    co_await lookup;
}

} // namespace IPLocation
