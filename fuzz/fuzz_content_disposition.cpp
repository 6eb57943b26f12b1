// The file name of a "content-disposition" header value.
#include "models/profile_item.h"

#include <QLoggingCategory>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("lumora.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString name = ProfileItem::parseFileNameFromContentDisposition(text);
    // The name is always a piece of the header or its percent-decoding, never longer.
    if (name.toUtf8().size() > text.toUtf8().size())
        __builtin_trap();
    return 0;
}
