// The Clash reader and converter on arbitrary bytes: the YAML reader, Clash2VUZ and
// VUZ2Sing must either convert or throw std::exception, within their caps.
#include "core/parser/clash2vuz.h"
#include "core/parser/vuz2sing.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        Clash2VUZ clash(std::string_view(reinterpret_cast<const char *>(data), size));
        VUZ2Sing sing({&clash});
        (void)dumpJson(sing.outbounds);
    } catch (const std::exception &) {
    }
    return 0;
}
