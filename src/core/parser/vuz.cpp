#include "core/parser/vuz.h"

namespace vuz {

std::string asText(const OJson &value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return dumpJson(value);
}

const OJson *find(const OJson &map, const char *key)
{
    if (!map.is_object())
        return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

std::string bounded(std::string_view text, std::size_t max)
{
    if (text.size() <= max)
        return std::string(text);
    // Do not cut a UTF-8 sequence in half.
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "...";
}

} // namespace vuz
