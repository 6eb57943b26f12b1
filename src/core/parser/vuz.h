#pragma once
#include "foundation/json.h"

#include <QString>
#include <string>
#include <string_view>

// Common base of the three converters: each fills `outbounds` in its constructor.
class VUZ
{
public:
    virtual ~VUZ() = default;
    OJson outbounds = OJson::array();
};

namespace vuz {
// A value as the text it stands for: text unchanged, numbers and booleans written out,
// null (or absent) empty; maps and lists as JSON.
std::string asText(const OJson &value);
// Looks a key up in a map; nullptr when absent (or when `map` is no map).
const OJson *find(const OJson &map, const char *key);
// map[key] = value (an existing key keeps its place) without building a key string to search.
void set(OJson &map, std::string_view key, OJson value);
// Frees a value now, leaving null; cheaper than the library's destructor for large trees.
void release(OJson &value);
// Error texts that may quote outside input are cut to a readable size.
std::string bounded(std::string_view text, std::size_t max = 300);
}
