// tryParseOutbound on arbitrary bytes: both dialects, then the localised failure.
#include "core/profile_parser.h"

#include <QByteArray>
#include <QCoreApplication>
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
    // Through QString as the profile update does: arbitrary bytes become valid UTF-8.
    const QString content = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const ProfileRes res = tryParseOutbound(content);
        (void)dumpJson(res.outbounds);
    } catch (const std::exception &) {
    }
    return 0;
}
