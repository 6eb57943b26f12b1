#pragma once
#include "foundation/result.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// Language "zh" with the country code a geolocation service reported, if any. Not a
// QLocale: that cannot be without a country, nor keep a code it does not know.
struct IPLocale
{
    QString languageCode = QStringLiteral("zh");
    QString countryCode; // "" when none was reported
    // "zh", or "zh_" + country code.
    QString toString() const;
};

struct IPInfo
{
    IPInfo() = default;
    IPInfo(QString ip, IPLocale locale);

    QString ip;
    QString flag; // "🇨🇳" for the country code "CN", else ""
    IPLocale locale;

    // flag, " ", locale, "(", ip, ")"
    QString toString() const;
};

// Public address and country from geolocation service A ("ipLocationHostA", path "/"),
// falling back to service B ("ipLocationHostB", path "/json").
namespace IPLocation {
// Set by getLocalIP after a successful lookup; none until then.
extern std::optional<IPInfo> currentIPInfo;

// getLocalIP(); completes when it has.
QCoro::Task<> initIPinfo();
// getIP(), keeping a success in currentIPInfo.
QCoro::Task<Result<IPInfo>> getLocalIP();
// Service A, else service B; a failure with the message "" when neither answered usably.
QCoro::Task<Result<IPInfo>> getIP();
// One service each; throw on any error.
QCoro::Task<IPInfo> _ip2location();
QCoro::Task<IPInfo> _ipAPIIo();
}
