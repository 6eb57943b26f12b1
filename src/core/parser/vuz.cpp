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
    // Compared in place: the map's own find() builds a std::string per call.
    const std::string_view wanted(key);
    for (const auto &[k, v] : map.get_ref<const OJson::object_t &>())
        if (k == wanted)
            return &v;
    return nullptr;
}

void set(OJson &map, std::string_view key, OJson value)
{
    if (!map.is_object()) {
        map[std::string(key)] = std::move(value);
        return;
    }
    auto &obj = map.get_ref<OJson::object_t &>();
    for (auto &kv : obj)
        if (kv.first == key) {
            kv.second = std::move(value);
            return;
        }
    obj.emplace_back(std::string(key), std::move(value));
}

void release(OJson &value)
{
    // Children first, so each container is empty when it goes: destroying a full one
    // makes a heap copy of its children list.
    if (value.is_object()) {
        auto &obj = value.get_ref<OJson::object_t &>();
        for (auto &kv : obj)
            if (kv.second.is_structured())
                release(kv.second);
        obj.clear();
    } else if (value.is_array()) {
        auto &arr = value.get_ref<OJson::array_t &>();
        for (auto &e : arr)
            if (e.is_structured())
                release(e);
        arr.clear();
    }
    value = nullptr;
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
