#pragma once
#include "foundation/json.h"

#include <QString>
#include <string>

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
// Error texts that may quote outside input are cut to a readable size.
std::string bounded(std::string_view text, std::size_t max = 300);
}
