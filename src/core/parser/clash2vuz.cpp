#include "core/parser/clash2vuz.h"
#include "core/parser/yaml_reader.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

using vuz::find;

const std::array<const char *, 17> Clash2VUZ::kShadowsocksMethods = {
    "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305",
    "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305",
    "none", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb",
    "rc4-md5", "xchacha20",
};

namespace {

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

// Present and not null: where Clash falls back to a default.
const OJson *given(const OJson &map, const char *key)
{
    const OJson *v = find(map, key);
    return (v && !v->is_null()) ? v : nullptr;
}

const OJson *optionsMap(const OJson &proxy, const char *key)
{
    const OJson *v = given(proxy, key);
    if (v && !v->is_object())
        throw std::runtime_error(std::string("Clash: \"") + key + "\" is not a map");
    return v;
}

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

Clash2VUZ::Clash2VUZ(std::string_view content)
{
    const OJson doc = yaml::read(content);
    if (!doc.is_object())
        throw std::runtime_error("Clash: the document is not a map");
    const OJson *proxies = find(doc, "proxies");
    if (!proxies || !proxies->is_array())
        throw std::runtime_error("Clash: \"proxies\" is not a list");
    for (const OJson &proxy : *proxies) {
        if (!proxy.is_object())
            throw std::runtime_error("Clash: a proxy is not a map");
        if (auto out = parseOutbound(proxy))
            outbounds.push_back(std::move(*out));
    }
}

OJson Clash2VUZ::parseTLS(const OJson &proxy)
{
    OJson tls = OJson::object();
    if (const OJson *v = find(proxy, "skip-cert-verify"))
        tls["insecure"] = *v;
    if (const OJson *v = find(proxy, "sni"))
        tls["server_name"] = *v;
    else if (const OJson *v = find(proxy, "servername"))
        tls["server_name"] = *v;
    if (const OJson *v = find(proxy, "alpn"))
        tls["alpn"] = *v;
    if (const OJson *v = find(proxy, "disabled-sni"))
        tls["disabled_sni"] = *v;
    const bool reality = find(proxy, "reality-opt") != nullptr;
    if (reality) {
        OJson r = OJson::object();
        r["enabled"] = true;
        r["public_key"] = valueOf(proxy, "public-key");
        r["short_id"] = valueOf(proxy, "short-id");
        tls["reality"] = std::move(r);
    }
    OJson out = OJson::object();
    out["tlsType"] = reality ? "reality" : "tls";
    out["tlsSetting"] = std::move(tls);
    return out;
}

std::int64_t Clash2VUZ::getSpeed(const OJson &value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (!value.is_string())
        return 0;
    const std::string &text = value.get_ref<const std::string &>();
    const std::string_view first = std::string_view(text).substr(0, text.find(' '));
    bool ok = false;
    return wholeNumber(first, &ok);
}

std::string Clash2VUZ::getHost(const OJson &options)
{
    if (!options.is_object())
        throw std::runtime_error("Clash: headers are not a map");
    const OJson *v = find(options, "host");
    if (!v)
        v = find(options, "Host");
    if (!v) {
        if (const OJson *headers = find(options, "headers"))
            return getHost(*headers);
        return {};
    }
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
    const OJson *typeValue = find(proxy, "type");
    if (!typeValue || !typeValue->is_string())
        throw std::runtime_error("Clash: a proxy's \"type\" is not text");
    const std::string &type = typeValue->get_ref<const std::string &>();
    const char *mapped = vuzProtocol(type);
    if (!mapped) {
        std::fprintf(stderr, "%s is not supported.\n", vuz::bounded(type, 80).c_str());
        return std::nullopt;
    }
    const std::string protocol = mapped;

    const OJson *tlsFlag = find(proxy, "tls");
    const bool useTLS = isOneOf(protocol, {"trojan", "hysteria2", "hysteria", "tuic", "vless"})
        || (tlsFlag && tlsFlag->is_boolean() && tlsFlag->get<bool>());
    std::string tlsType = "none";
    OJson tlsSetting = OJson::object();
    if (useTLS) {
        OJson parsed = parseTLS(proxy);
        tlsType = parsed["tlsType"].get<std::string>();
        tlsSetting = std::move(parsed["tlsSetting"]);
    }

    OJson setting = OJson::object();
    if (protocol == "shadowsocks") {
        const OJson *plugin = find(proxy, "plugin");
        const OJson *opts = find(proxy, "plugin-opts");
        if (plugin && opts) {
            if (!opts->is_object())
                throw std::runtime_error("Clash: \"plugin-opts\" is not a map");
            if (opts->contains("mux"))
                return std::nullopt;
            const bool obfs = plugin->is_string() && plugin->get_ref<const std::string &>() == "obfs";
            setting["plugin"] = obfs ? OJson("obfs-local") : *plugin;
            OJson pluginOpts = convertYamlMapToMap(*opts);
            if (obfs) {
                auto host = pluginOpts.find("host");
                if (host != pluginOpts.end()) {
                    OJson value = std::move(*host);
                    pluginOpts.erase("host");
                    pluginOpts["obfs-host"] = std::move(value);
                }
            }
            setting["plugin_opts"] = std::move(pluginOpts);
        }
    }

    std::string network = "tcp";
    if (const OJson *n = find(proxy, "network")) {
        if (!n->is_string())
            throw std::runtime_error("Clash: a proxy's \"network\" is not text");
        network = n->get<std::string>();
        if (isOneOf(network, {"h2", "http", "kcp"}))
            return std::nullopt;
    }

    OJson transportSetting = OJson::object();
    if (network == "grpc") {
        if (const OJson *opts = optionsMap(proxy, "grpc-opts"))
            transportSetting["service_name"] = valueOf(*opts, "grpc-service-name");
    } else if (network == "ws") {
        if (const OJson *opts = optionsMap(proxy, "ws-opts")) {
            const OJson *path = given(*opts, "path");
            transportSetting["path"] = path ? *path : OJson("/");
            const std::string host = getHost(convertYamlMapToMap(*opts));
            if (!host.empty())
                transportSetting["headers"] = OJson::object({{"Host", host}});
        }
    }

    if (tlsType != "none")
        tlsSetting["enabled"] = true;

    OJson transport = OJson::object();
    transport["address"] = valueOf(proxy, "server");
    transport["port"] = valueOf(proxy, "port");
    transport["tls_type"] = tlsType;
    transport["tls"] = std::move(tlsSetting);
    transport["protocol"] = network;
    transport["setting"] = std::move(transportSetting);

    if (protocol == "shadowsocks") {
        const OJson *cipher = find(proxy, "cipher");
        bool known = false;
        if (cipher && cipher->is_string())
            for (const char *m : kShadowsocksMethods)
                known = known || cipher->get_ref<const std::string &>() == m;
        if (!known)
            return std::nullopt;
        setting["method"] = *cipher;
        setting["password"] = vuz::asText(valueOf(proxy, "password"));
    } else if (protocol == "trojan") {
        setting["password"] = vuz::asText(valueOf(proxy, "password"));
    } else if (protocol == "vmess") {
        setting["security"] = valueOf(proxy, "cipher");
        setting["alter_id"] = valueOf(proxy, "alterId");
        setting["uuid"] = valueOf(proxy, "uuid");
    } else if (protocol == "hysteria" || protocol == "hysteria2") {
        if (protocol == "hysteria") {
            const OJson *auth = find(proxy, "auth-str");
            if (!auth)
                auth = find(proxy, "auth_str");
            if (!auth)
                return std::nullopt;
            setting["auth_str"] = vuz::asText(*auth);
        } else {
            setting["password"] = vuz::asText(valueOf(proxy, "password"));
            if (const OJson *obfs = find(proxy, "obfs"))
                setting["obfs"] = OJson::object({{"type", *obfs}, {"password", valueOf(proxy, "obfs-password")}});
        }
        const OJson *up = find(proxy, "up");
        const OJson *down = find(proxy, "down");
        setting["up_mbps"] = up ? getSpeed(*up) : 0;
        setting["down_mbps"] = down ? getSpeed(*down) : 0;
    } else if (protocol == "tuic") {
        setting["uuid"] = valueOf(proxy, "uuid");
        setting["password"] = valueOf(proxy, "password");
        const OJson *cc = given(proxy, "congestion-controller");
        setting["congestion_control"] = cc ? *cc : OJson("bbr");
        const OJson *relay = given(proxy, "udp-relay-mode");
        setting["udp_relay_mode"] = relay ? *relay : OJson("native");
        if (const OJson *rtt = find(proxy, "reduce-rtt"))
            setting["zero_rtt_handshake"] = *rtt;
    } else if (protocol == "vless") {
        if (const OJson *flow = find(proxy, "flow"))
            setting["flow"] = *flow;
        setting["uuid"] = valueOf(proxy, "uuid");
    }

    OJson out = OJson::object();
    out["tag"] = vuz::asText(valueOf(proxy, "name"));
    out["protocol"] = protocol;
    out["transport"] = std::move(transport);
    out["setting"] = std::move(setting);
    return out;
}
