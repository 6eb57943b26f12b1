#pragma once
#include "core/parser/vuz.h"

#include <string>
#include <vector>

// VUZ outbounds to sing-box outbounds. Key order: the VUZ setting's keys, then "type",
// "tag", "transport", "multiplex", "tls", "detour", "tcp_fast_open", "tcp_multi_path",
// "server", "server_port", each only when present.
class VUZ2Sing : public VUZ
{
public:
    // Converts every outbound of every converter, in order. The converters' transport
    // settings gain their "type" on the way.
    explicit VUZ2Sing(const std::vector<VUZ *> &converters);

    static OJson outbound(OJson &vuz);
    // The same, taking the VUZ outbound apart instead of copying from it.
    static OJson outbound(OJson &&vuz);
    static OJson bound(OJson &vuz);
    // {"mode": "http", "obfs-host": "h"} -> "mode=http;obfs-host=h"
    static std::string parseSSPluginOpts(const OJson &options);

private:
    static OJson outboundImpl(OJson &vuz, bool take);
    static OJson boundImpl(OJson &vuz, bool take);
};
