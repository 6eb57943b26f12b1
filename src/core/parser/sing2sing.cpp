/*
 * Keeps the proxy outbounds of a sing-box JSON configuration. The document is parsed with a
 * nesting limit, then each entry of "outbounds" is checked to be an object with a text "type" and
 * copied into outbounds only when that type is one of the eight proxy kinds.
 */
#include "core/parser/sing2sing.h"

#include <array>
#include <stdexcept>

namespace {

bool isProxyType(const std::string &type)
{
    static const std::array<const char *, 8> kept = {"trojan", "vless", "vmess", "hysteria",
                                                     "hysteria2", "shadowsocks", "tuic", "wireguard"};
    for (const char *k : kept)
        if (type == k)
            return true;
    return false;
}

OJson parseLimited(std::string_view content)
{
    // Deep nesting is refused while parsing: copying or encoding it later recurses.
    const OJson::parser_callback_t limit = [](int depth, OJson::parse_event_t, OJson &) {
        if (depth > Sing2Sing::kMaxDepth)
            throw std::runtime_error("JSON nested deeper than " + std::to_string(Sing2Sing::kMaxDepth) + " levels");
        return true;
    };
    try {
        // A depth error thrown from the callback is a plain runtime_error, so it passes the catch
        // below unchanged.
        return OJson::parse(content.begin(), content.end(), limit);
    } catch (const OJson::exception &e) {
        // The parser's message quotes the last token, which may be the whole input.
        throw std::runtime_error(vuz::bounded(e.what()));
    }
}

} // namespace

Sing2Sing::Sing2Sing(std::string_view content)
{
    const OJson doc = parseLimited(content);
    const OJson *list = vuz::find(doc, "outbounds");
    if (!list || !list->is_array())
        throw std::runtime_error("sing-box: \"outbounds\" is not a list");
    // Every entry is validated, dropped ones included, so a malformed group still fails the whole
    // parse.
    for (const OJson &element : *list) {
        if (!element.is_object())
            throw std::runtime_error("sing-box: an outbound is not an object");
        const OJson *type = vuz::find(element, "type");
        if (!type || !type->is_string())
            throw std::runtime_error("sing-box: an outbound's \"type\" is not text");
        if (isProxyType(type->get_ref<const std::string &>()))
            outbounds.push_back(element);
    }
}
