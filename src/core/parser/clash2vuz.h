#pragma once
#include "core/parser/vuz.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Clash / Clash-Meta "proxies" to VUZ outbounds: {"tag", "protocol", "transport",
// "setting"}. Proxies the client cannot run are skipped one by one; malformed input
// (no map, no "proxies" list, a proxy that is no map, a non-text "type" or "network")
// throws.
class Clash2VUZ : public VUZ
{
public:
    explicit Clash2VUZ(std::string_view content);
    // Hands each VUZ outbound to `sink` as soon as it is made instead of keeping it, so a
    // caller converting further can do so while the outbound is still in cache.
    using Sink = std::function<void(OJson &&vuz)>;
    Clash2VUZ(std::string_view content, const Sink &sink);

    // Nothing when the proxy is skipped.
    static std::optional<OJson> parseOutbound(const OJson &proxy);
    // {"tlsType": "tls" or "reality", "tlsSetting": {...}}
    static OJson parseTLS(const OJson &proxy);
    // Mbps from a number or a text such as "50 Mbps"; 0 when it cannot be read.
    static std::int64_t getSpeed(const OJson &value);
    static std::string getHost(const OJson &options);
    static OJson convertYamlMapToMap(const OJson &map);

    static const std::array<const char *, 17> kShadowsocksMethods;

private:
    void convert(std::string_view content, const Sink *sink);
    // As parseOutbound / parseTLS, moving the values out of `proxy`.
    static std::optional<OJson> takeOutbound(OJson &proxy);
    static OJson takeTLS(OJson &proxy, bool *reality);
};
