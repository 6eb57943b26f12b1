// The "subscription-userinfo" header reader: integers or a format error, nothing else.
#include "models/profile_item.h"

#include <QLoggingCategory>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("lumora.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static ProfileItem profile(QStringLiteral("https://sub.example/"), QStringLiteral("fuzz"), ProfileContentType::remote);
    ProfileItem::ResponseHeaders headers;
    headers.insert(QStringLiteral("subscription-userinfo"),
                   QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    try {
        profile.parseSubscriptionUserInfo(headers);
    } catch (const std::runtime_error &) {
    }
    return 0;
}
