/*
 * Turns VUZ outbounds into sing-box outbound objects. boundImpl lifts the protocol setting to the
 * top level and adds type, tag, transport, multiplex, TLS and dial options; outboundImpl then adds
 * server and port and applies per-protocol fixes. Each step copies from the VUZ outbound or, when
 * `take` is set, moves out of it, so the rvalue overload of outbound consumes its input and frees
 * what is left.
 */
#include "core/parser/vuz2sing.h"

#include <charconv>
#include <stdexcept>

using vuz::find;

namespace {

bool isText(const OJson *v, const char *text)
{
    return v && v->is_string() && v->get_ref<const std::string &>() == text;
}

bool isTrue(const OJson *v)
{
    return v && v->is_boolean() && v->get<bool>();
}

// Accepts a number or numeric text with one optional leading '+': 443 and "443" give 443, while
// null (empty text) and "443a" throw.
std::int64_t portNumber(const OJson &port)
{
    std::string text = vuz::asText(port);
    std::string_view s = text;
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        throw std::runtime_error("VUZ: the port \"" + vuz::bounded(text, 40) + "\" is not a whole number");
    return v;
}

// A copy, or the value itself when the caller hands the VUZ outbound over.
OJson grab(OJson &value, bool take)
{
    return take ? std::move(value) : value;
}

} // namespace

// Converts every converter's outbounds in the given order, copying, so the converters keep theirs.
VUZ2Sing::VUZ2Sing(const std::vector<VUZ *> &converters)
{
    for (VUZ *converter : converters)
        for (OJson &item : converter->outbounds)
            outbounds.push_back(outboundImpl(item, false));
}

OJson VUZ2Sing::bound(OJson &vuz)
{
    return boundImpl(vuz, false);
}

OJson VUZ2Sing::outbound(OJson &vuz)
{
    return outboundImpl(vuz, false);
}

OJson VUZ2Sing::outbound(OJson &&vuz)
{
    // Values are moved out, so the VUZ outbound must not be read afterwards; release leaves it
    // null.
    OJson out = outboundImpl(vuz, true);
    vuz::release(vuz); // what is left goes now, while still in cache
    return out;
}

OJson VUZ2Sing::boundImpl(OJson &vuz, bool take)
{
    if (!vuz.is_object())
        throw std::runtime_error("VUZ: an outbound is not an object");
    auto settingIt = vuz.find("setting");
    if (settingIt == vuz.end() || !settingIt->is_object())
        throw std::runtime_error("VUZ: \"setting\" is not an object");
    // The protocol setting becomes the base object; every later key is added to it.
    OJson out = grab(*settingIt, take);
    // Room for every common key, so adding them never regrows the object.
    out.get_ref<OJson::object_t &>().reserve(out.size() + 10);
    const OJson *protocolValue = find(vuz, "protocol");
    const std::string protocol = protocolValue ? vuz::asText(*protocolValue) : std::string();
    vuz::set(out, "type", protocol);
    auto tagIt = vuz.find("tag");
    vuz::set(out, "tag", tagIt == vuz.end() ? OJson() : grab(*tagIt, take));

    auto transportIt = vuz.find("transport");
    if (transportIt == vuz.end() || !transportIt->is_object())
        throw std::runtime_error("VUZ: \"transport\" is not an object");
    OJson &transport = *transportIt;
    const OJson *kindValue = find(transport, "protocol");
    const std::string kind = kindValue ? vuz::asText(*kindValue) : std::string();
    // tcp or no protocol adds no transport; otherwise the setting (created empty when null) gets
    // the kind as "type", e.g. ws {path: "/"} becomes {path: "/", type: "ws"}.
    if (kind != "tcp" && !kind.empty()) {
        OJson &ts = transport["setting"];
        if (ts.is_null())
            ts = OJson::object();
        if (!ts.is_object())
            throw std::runtime_error("VUZ: the transport's \"setting\" is not an object");
        vuz::set(ts, "type", kind);
        vuz::set(out, "transport", grab(ts, take));
    }
    // A ws Host header that is empty text is dropped along with all headers.
    if (kind == "ws") {
        OJson &t = out["transport"];
        if (const OJson *headers = find(t, "headers"); headers && isText(find(*headers, "Host"), ""))
            t.erase("headers");
    }
    if (auto mux = transport.find("multiplex"); mux != transport.end())
        vuz::set(out, "multiplex", grab(*mux, take));
    // TLS is copied unless tls_type is exactly "none"; a missing tls_type copies it too.
    if (const OJson *tlsType = find(transport, "tls_type"); !isText(tlsType, "none")) {
        if (auto tls = transport.find("tls"); tls != transport.end())
            vuz::set(out, "tls", grab(*tls, take));
    }
    if (protocol == "hysteria2") {
        if (const OJson *obfs = find(out, "obfs"); obfs && isText(find(*obfs, "type"), ""))
            out.erase("obfs");
    }
    // Only a non-empty text detour tag is used; fast-open and multipath are carried for the four
    // TCP protocols only, and only when true.
    if (const OJson *dial = find(vuz, "dial")) {
        const OJson *detour = find(*dial, "detour");
        const OJson *tag = detour ? find(*detour, "tag") : nullptr;
        if (tag && tag->is_string() && !tag->get_ref<const std::string &>().empty())
            vuz::set(out, "detour", *tag);
        if (protocol == "trojan" || protocol == "vmess" || protocol == "vless" || protocol == "shadowsocks") {
            if (isTrue(find(*dial, "tcp_fast_open")))
                vuz::set(out, "tcp_fast_open", true);
            if (isTrue(find(*dial, "tcp_multi_path")))
                vuz::set(out, "tcp_multi_path", true);
        }
    }
    return out;
}

OJson VUZ2Sing::outboundImpl(OJson &vuz, bool take)
{
    OJson out = boundImpl(vuz, take);
    // A copy, because setting "type" below replaces the value a reference would point to.
    const std::string protocol = out["type"].get_ref<const std::string &>();
    // freedom becomes direct without a server; block gets neither; every other protocol needs a
    // whole-number port or the call throws.
    if (protocol == "freedom") {
        vuz::set(out, "type", "direct");
    } else if (protocol != "block") {
        // boundImpl has already required "transport" to be an object, so this lookup adds no key.
        OJson &transport = vuz["transport"];
        auto address = transport.find("address");
        vuz::set(out, "server", address == transport.end() ? OJson() : grab(*address, take));
        const OJson *port = find(transport, "port");
        vuz::set(out, "server_port", portNumber(port ? *port : OJson()));
    }
    if (protocol == "wireguard") {
        if (isText(find(out, "pre_shared_key"), ""))
            out.erase("pre_shared_key");
    }
    if (protocol == "shadowsocks") {
        // An empty plugin name gives empty plugin_opts text; any other plugin needs object
        // options, which are flattened to text.
        if (const OJson *plugin = find(out, "plugin")) {
            if (isText(plugin, "")) {
                vuz::set(out, "plugin_opts", "");
            } else {
                const OJson *opts = find(out, "plugin_opts");
                if (!opts || !opts->is_object())
                    throw std::runtime_error("VUZ: \"plugin_opts\" is not an object");
                vuz::set(out, "plugin_opts", parseSSPluginOpts(*opts));
            }
        }
    }
    return out;
}

// Joins key=value pairs with ';' in the object's order: {mode: http, obfs-host: a.com} gives
// "mode=http;obfs-host=a.com". Values go through asText, and an empty object gives "".
std::string VUZ2Sing::parseSSPluginOpts(const OJson &options)
{
    std::string text;
    bool first = true;
    for (auto it = options.begin(); it != options.end(); ++it) {
        if (!first)
            text += ';';
        first = false;
        text += it.key();
        text += '=';
        text += vuz::asText(it.value());
    }
    return text;
}
