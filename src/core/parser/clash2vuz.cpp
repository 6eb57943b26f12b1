/*
 * Converts the proxies of a Clash YAML document into VUZ outbound objects. convert streams the
 * document through the YAML reader, so each proxy reaches takeOutbound as soon as it is read; the
 * result goes to the caller's sink or into outbounds, and the proxy is freed at once. takeOutbound
 * picks the VUZ protocol from the proxy's type, pulls TLS fields through takeTLS, builds the
 * transport and protocol settings, and returns nothing for proxies it skips. Values are moved out
 * of the proxy with slot and take, so each key can be read only once; the public parseOutbound and
 * parseTLS work on a copy instead.
 */
#include "core/parser/clash2vuz.h"
#include "core/parser/yaml_reader.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

using vuz::find;

// Cipher names accepted for shadowsocks; a proxy whose cipher is not among them is dropped by
// takeOutbound.
const std::array<const char *, 17> Clash2VUZ::kShadowsocksMethods = {
    "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305",
    "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305",
    "none", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb",
    "rc4-md5", "xchacha20",
};

namespace {

// Clash type to VUZ protocol name, e.g. "ss" gives "shadowsocks" and "socks5" gives "socks";
// nullptr for anything else, which takeOutbound logs and skips.
const char *vuzProtocol(const std::string &type)
{
    static const std::pair<const char *, const char *> table[] = {
        {"ss", "shadowsocks"}, {"trojan", "trojan"}, {"socks5", "socks"}, {"http", "http"},
        {"vmess", "vmess"}, {"hysteria", "hysteria"}, {"hysteria2", "hysteria2"}, {"tuic", "tuic"},
        {"vless", "vless"},
    };
    for (const auto &[clash, protocol] : table)
        if (type == clash)
            return protocol;
    return nullptr;
}

// Exact, case-sensitive match against each name.
bool isOneOf(const std::string &value, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (value == n)
            return true;
    return false;
}

// The value, or null when absent: keys the table always writes.
OJson valueOf(const OJson &map, const char *key)
{
    const OJson *v = find(map, key);
    return v ? *v : OJson();
}

// The converter owns its document, so values move out of it instead of being copied;
// each key of a proxy is read once.
OJson *slot(OJson &map, const char *key)
{
    // Casting away const is valid here only because `map` itself is non-const.
    return const_cast<OJson *>(find(map, key));
}

// An empty object with room for `n` keys: objects grow one key at a time otherwise.
OJson sized(std::size_t n)
{
    OJson o = OJson::object();
    o.get_ref<OJson::object_t &>().reserve(n);
    return o;
}

OJson take(OJson &map, const char *key)
{
    // An absent key gives null; a present one is left moved-from, so taking the same key a second
    // time does not return the value.
    OJson *v = slot(map, key);
    return v ? std::move(*v) : OJson();
}

// Present and not null: where Clash falls back to a default.
const OJson *given(const OJson &map, const char *key)
{
    const OJson *v = find(map, key);
    // An explicit null counts as not given, e.g. `path: null` in ws-opts falls back to "/".
    return (v && !v->is_null()) ? v : nullptr;
}

const OJson *optionsMap(const OJson &proxy, const char *key)
{
    // Absent or null returns nullptr; a present value that is not a map throws instead of skipping
    // the proxy.
    const OJson *v = given(proxy, key);
    if (v && !v->is_object())
        throw std::runtime_error(std::string("Clash: \"") + key + "\" is not a map");
    return v;
}

// Parses a whole decimal number with an optional single leading '+', which from_chars alone
// rejects. All text must be consumed: "50" gives 50 with ok true, while "50x", "" or an
// out-of-range value give 0 with ok false.
std::int64_t wholeNumber(std::string_view s, bool *ok)
{
    std::int64_t v = 0;
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    *ok = !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
    return *ok ? v : 0;
}

} // namespace

// Without a sink, every converted outbound is kept in outbounds.
Clash2VUZ::Clash2VUZ(std::string_view content)
{
    convert(content, nullptr);
}

// With a sink, outbounds stays empty and each converted outbound goes to the sink instead.
Clash2VUZ::Clash2VUZ(std::string_view content, const Sink &sink)
{
    convert(content, &sink);
}

void Clash2VUZ::convert(std::string_view content, const Sink *sink)
{
    // Shared by the streaming callback and the fallback loop, so both convert, deliver and free
    // each proxy the same way; a skipped proxy is freed too.
    const auto handle = [this, sink](OJson &proxy) {
        if (!proxy.is_object())
            throw std::runtime_error("Clash: a proxy is not a map");
        if (auto out = takeOutbound(proxy)) {
            if (sink)
                (*sink)(std::move(*out));
            else
                outbounds.push_back(std::move(*out));
        }
        // Freed while still in cache; the document's end would find it cold.
        vuz::release(proxy);
    };
    // Only "proxies" is needed, and each proxy is converted as soon as it is read; groups
    // and rules (often the bulk of a file) are checked, not built.
    yaml::Options options;
    options.onlyKeys = {"proxies"};
    options.streamKey = "proxies";
    options.onElement = [&handle](OJson &&proxy) { handle(proxy); };
    OJson doc = yaml::read(content, options);
    if (!doc.is_object())
        throw std::runtime_error("Clash: the document is not a map");
    OJson *proxies = slot(doc, "proxies");
    // A missing "proxies" key is an error, not an empty result.
    if (!proxies || !proxies->is_array())
        throw std::runtime_error("Clash: \"proxies\" is not a list");
    // Left here only when the list was not streamed (an anchored list).
    for (OJson &proxy : *proxies)
        handle(proxy);
}

OJson Clash2VUZ::parseTLS(const OJson &proxy)
{
    // A copy, so the caller's proxy keeps its keys while takeTLS moves them out.
    OJson copy = proxy;
    bool reality = false;
    OJson tls = takeTLS(copy, &reality);
    OJson out = OJson::object();
    vuz::set(out, "tlsType", reality ? "reality" : "tls");
    vuz::set(out, "tlsSetting", std::move(tls));
    return out;
}

OJson Clash2VUZ::takeTLS(OJson &proxy, bool *reality)
{
    OJson tls = sized(6);
    // Each present key is moved under its new name and absent ones are left out; "sni" wins over
    // "servername" when both are given.
    if (OJson *v = slot(proxy, "skip-cert-verify"))
        vuz::set(tls, "insecure", std::move(*v));
    if (OJson *v = slot(proxy, "sni"))
        vuz::set(tls, "server_name", std::move(*v));
    else if (OJson *v = slot(proxy, "servername"))
        vuz::set(tls, "server_name", std::move(*v));
    if (OJson *v = slot(proxy, "alpn"))
        vuz::set(tls, "alpn", std::move(*v));
    if (OJson *v = slot(proxy, "disabled-sni"))
        vuz::set(tls, "disabled_sni", std::move(*v));
    *reality = find(proxy, "reality-opt") != nullptr;
    if (*reality) {
        OJson r = OJson::object();
        vuz::set(r, "enabled", true);
        vuz::set(r, "public_key", take(proxy, "public-key"));
        vuz::set(r, "short_id", take(proxy, "short-id"));
        vuz::set(tls, "reality", std::move(r));
    }
    return tls;
}

std::int64_t Clash2VUZ::getSpeed(const OJson &value)
{
    // Whole numbers are used as they are; text is read up to its first space, so "50 Mbps" gives
    // 50 while "50Mbps" or "fast" give 0. Any other type gives 0.
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (!value.is_string())
        return 0;
    const std::string &text = value.get_ref<const std::string &>();
    // With no space, find returns npos and the whole text is read.
    const std::string_view first = std::string_view(text).substr(0, text.find(' '));
    bool ok = false;
    return wholeNumber(first, &ok);
}

std::string Clash2VUZ::getHost(const OJson &options)
{
    if (!options.is_object())
        throw std::runtime_error("Clash: headers are not a map");
    // Lower-case "host" is tried before "Host"; with neither, the search recurses into a nested
    // "headers" map, so {headers: {Host: a.com}} gives "a.com". No host anywhere gives an empty
    // string.
    const OJson *v = find(options, "host");
    if (!v)
        v = find(options, "Host");
    if (!v) {
        if (const OJson *headers = find(options, "headers"))
            return getHost(*headers);
        return {};
    }
    // A host of any other type throws rather than being turned into text.
    if (!v->is_string())
        throw std::runtime_error("Clash: the host is not text");
    return v->get<std::string>();
}

OJson Clash2VUZ::convertYamlMapToMap(const OJson &map)
{
    // The reader already yields ordinary maps with text keys and lists; a copy keeps
    // the proxy's own options untouched.
    if (!map.is_object())
        throw std::runtime_error("Clash: options are not a map");
    return map;
}

std::optional<OJson> Clash2VUZ::parseOutbound(const OJson &proxy)
{
    OJson copy = proxy;
    return takeOutbound(copy);
}

std::optional<OJson> Clash2VUZ::takeOutbound(OJson &proxy)
{
    const OJson *typeValue = find(proxy, "type");
    if (!typeValue || !typeValue->is_string())
        throw std::runtime_error("Clash: a proxy's \"type\" is not text");
    const std::string &type = typeValue->get_ref<const std::string &>();
    const char *mapped = vuzProtocol(type);
    if (!mapped) {
        // The type comes from the input, so it is cut to 80 bytes before printing.
        std::fprintf(stderr, "%s is not supported.\n", vuz::bounded(type, 80).c_str());
        return std::nullopt;
    }
    const std::string protocol = mapped;

    // TLS is implied for the protocols listed; for the others only a boolean true "tls" turns it
    // on, so the text "true" does not.
    const OJson *tlsFlag = find(proxy, "tls");
    const bool useTLS = isOneOf(protocol, {"trojan", "hysteria2", "hysteria", "tuic", "vless"})
        || (tlsFlag && tlsFlag->is_boolean() && tlsFlag->get<bool>());
    std::string tlsType = "none";
    OJson tlsSetting = OJson::object();
    if (useTLS) {
        bool reality = false;
        // takeTLS moves the TLS keys out of the proxy, so later reads no longer find them.
        tlsSetting = takeTLS(proxy, &reality);
        tlsType = reality ? "reality" : "tls";
    }

    // Sized for the keys VUZ2Sing adds too, so the sing-box outbound grows in place.
    OJson setting = sized(12);
    if (protocol == "shadowsocks") {
        // Plugin output needs both "plugin" and "plugin-opts"; with either missing none is
        // written. Options holding "mux" skip the whole proxy.
        const OJson *plugin = find(proxy, "plugin");
        OJson *opts = slot(proxy, "plugin-opts");
        if (plugin && opts) {
            if (!opts->is_object())
                throw std::runtime_error("Clash: \"plugin-opts\" is not a map");
            if (opts->contains("mux"))
                return std::nullopt;
            // Clash's "obfs" plugin becomes "obfs-local"; any other plugin name and its options
            // pass through unchanged.
            const bool obfs = plugin->is_string() && plugin->get_ref<const std::string &>() == "obfs";
            vuz::set(setting, "plugin", obfs ? OJson("obfs-local") : *plugin);
            OJson pluginOpts = std::move(*opts);
            if (obfs) {
                // Erase then set moves the key to the end, e.g. {mode: http, host: a.com} becomes
                // {mode: http, obfs-host: a.com}.
                auto host = pluginOpts.find("host");
                if (host != pluginOpts.end()) {
                    OJson value = std::move(*host);
                    pluginOpts.erase("host");
                    vuz::set(pluginOpts, "obfs-host", std::move(value));
                }
            }
            vuz::set(setting, "plugin_opts", std::move(pluginOpts));
        }
    }

    // Defaults to tcp when "network" is absent; h2, http and kcp skip the proxy.
    std::string network = "tcp";
    if (const OJson *n = find(proxy, "network")) {
        if (!n->is_string())
            throw std::runtime_error("Clash: a proxy's \"network\" is not text");
        network = n->get<std::string>();
        if (isOneOf(network, {"h2", "http", "kcp"}))
            return std::nullopt;
    }

    OJson transportSetting = OJson::object();
    // grpc copies the service name, null when the options lack it; ws defaults the path to "/" and
    // adds a Host header only for a non-empty host. Other networks get an empty setting.
    if (network == "grpc") {
        if (const OJson *opts = optionsMap(proxy, "grpc-opts"))
            vuz::set(transportSetting, "service_name", valueOf(*opts, "grpc-service-name"));
    } else if (network == "ws") {
        if (const OJson *opts = optionsMap(proxy, "ws-opts")) {
            const OJson *path = given(*opts, "path");
            vuz::set(transportSetting, "path", path ? *path : OJson("/"));
            // The reader already gives ordinary maps: no conversion needed to look the host up.
            const std::string host = getHost(*opts);
            if (!host.empty())
                vuz::set(transportSetting, "headers", OJson::object({{"Host", host}}));
        }
    }

    if (tlsType != "none")
        vuz::set(tlsSetting, "enabled", true);

    OJson transport = sized(6);
    // Server and port are moved as they are, null when absent; VUZ2Sing turns the port into a
    // number later.
    vuz::set(transport, "address", take(proxy, "server"));
    vuz::set(transport, "port", take(proxy, "port"));
    vuz::set(transport, "tls_type", tlsType);
    vuz::set(transport, "tls", std::move(tlsSetting));
    vuz::set(transport, "protocol", network);
    vuz::set(transport, "setting", std::move(transportSetting));

    if (protocol == "shadowsocks") {
        // An unknown or non-text cipher skips the proxy, even though TLS and transport values were
        // already moved out of it.
        OJson *cipher = slot(proxy, "cipher");
        bool known = false;
        if (cipher && cipher->is_string())
            for (const char *m : kShadowsocksMethods)
                known = known || cipher->get_ref<const std::string &>() == m;
        if (!known)
            return std::nullopt;
        vuz::set(setting, "method", std::move(*cipher));
        // asText makes a numeric YAML password such as 12345 the text "12345".
        vuz::set(setting, "password", vuz::asText(take(proxy, "password")));
    } else if (protocol == "trojan") {
        vuz::set(setting, "password", vuz::asText(take(proxy, "password")));
    } else if (protocol == "vmess") {
        // Values are moved as found, null when absent; Clash's "cipher" becomes "security".
        vuz::set(setting, "security", take(proxy, "cipher"));
        vuz::set(setting, "alter_id", take(proxy, "alterId"));
        vuz::set(setting, "uuid", take(proxy, "uuid"));
    } else if (protocol == "hysteria" || protocol == "hysteria2") {
        if (protocol == "hysteria") {
            // Either spelling is accepted; with neither present the proxy is skipped.
            const OJson *auth = find(proxy, "auth-str");
            if (!auth)
                auth = find(proxy, "auth_str");
            if (!auth)
                return std::nullopt;
            vuz::set(setting, "auth_str", vuz::asText(*auth));
        } else {
            vuz::set(setting, "password", vuz::asText(take(proxy, "password")));
            // The obfs map is written only when "obfs" exists; its password is null when
            // "obfs-password" is missing.
            if (OJson *obfs = slot(proxy, "obfs"))
                vuz::set(setting, "obfs", OJson::object({{"type", std::move(*obfs)}, {"password", take(proxy, "obfs-password")}}));
        }
        const OJson *up = find(proxy, "up");
        const OJson *down = find(proxy, "down");
        // Missing or unreadable speeds become 0; see getSpeed.
        vuz::set(setting, "up_mbps", up ? getSpeed(*up) : 0);
        vuz::set(setting, "down_mbps", down ? getSpeed(*down) : 0);
    } else if (protocol == "tuic") {
        vuz::set(setting, "uuid", take(proxy, "uuid"));
        vuz::set(setting, "password", take(proxy, "password"));
        const OJson *cc = given(proxy, "congestion-controller");
        // A missing or null option falls back to "bbr" and "native".
        vuz::set(setting, "congestion_control", cc ? *cc : OJson("bbr"));
        const OJson *relay = given(proxy, "udp-relay-mode");
        vuz::set(setting, "udp_relay_mode", relay ? *relay : OJson("native"));
        if (OJson *rtt = slot(proxy, "reduce-rtt"))
            vuz::set(setting, "zero_rtt_handshake", std::move(*rtt));
    } else if (protocol == "vless") {
        if (OJson *flow = slot(proxy, "flow"))
            vuz::set(setting, "flow", std::move(*flow));
        vuz::set(setting, "uuid", take(proxy, "uuid"));
    }

    OJson out = sized(4);
    // A missing name gives an empty tag; a numeric name becomes its text.
    vuz::set(out, "tag", vuz::asText(take(proxy, "name")));
    vuz::set(out, "protocol", protocol);
    vuz::set(out, "transport", std::move(transport));
    vuz::set(out, "setting", std::move(setting));
    return out;
}
