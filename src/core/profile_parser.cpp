#include "core/profile_parser.h"
#include "core/parser/clash2vuz.h"
#include "core/parser/sing2sing.h"
#include "core/parser/vuz2sing.h"
#include "foundation/log.h"
#include "foundation/result.h"
#include "l10n/app_localizations.h"

namespace {

void logAttempt(const char *dialect, const std::exception &e)
{
    qCCritical(lcProfile).noquote() << dialect << "content not read:" << QString::fromStdString(vuz::bounded(e.what()));
}

} // namespace

ProfileRes parseOutbounds(std::string_view utf8)
{
    ProfileRes res;
    try {
        Sing2Sing sing(utf8);
        res.outbounds = std::move(sing.outbounds);
        res.profileType = ProfileType::singBox;
    } catch (const std::exception &e) {
        logAttempt("sing-box", e);
    }
    try {
        // Clash2VUZ followed by VUZ2Sing, one outbound at a time: the same result (any
        // throw fails the attempt), without a second pass over cold memory.
        OJson converted = OJson::array();
        // A proxy takes a few hundred bytes of YAML: one allocation instead of a dozen regrowths.
        converted.get_ref<OJson::array_t &>().reserve(utf8.size() / 256);
        Clash2VUZ clash(utf8, [&converted](OJson &&vuz) { converted.push_back(VUZ2Sing::outbound(std::move(vuz))); });
        res.outbounds = std::move(converted);
        res.profileType = ProfileType::clash;
    } catch (const std::exception &e) {
        logAttempt("Clash", e);
    }
    return res;
}

QString failedToParseSubscriptionText()
{
    return inlineText(QStringLiteral("Failed to parse subscription."), QStringLiteral("解析订阅内容失败"),
                      QStringLiteral("解析訂閱內容失敗"));
}

ProfileRes requireOutbounds(ProfileRes res)
{
    if (res.outbounds.empty())
        throw APPException(failedToParseSubscriptionText());
    return res;
}

ProfileRes tryParseOutbound(std::string_view utf8)
{
    return requireOutbounds(parseOutbounds(utf8));
}

ProfileRes tryParseOutbound(const QString &content)
{
    const QByteArray utf8 = content.toUtf8();
    return tryParseOutbound(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}
