#pragma once
#include "core/parser/vuz.h"

#include <string_view>

// The proxy outbounds of a sing-box configuration, unchanged and in order. Groups,
// direct, block and dns are dropped: the configuration builder supplies its own.
class Sing2Sing : public VUZ
{
public:
    // Throws when the content is not JSON, has no "outbounds" list, or holds a
    // kept entry that is not an object.
    explicit Sing2Sing(std::string_view content);

    static constexpr int kMaxDepth = 256;
};
