/*
 * Turns YAML text into ordered JSON by driving the libyaml event parser. Reader pulls one event at
 * a time in run() and sends scalars, aliases and collection starts and ends to their handlers.
 * Open maps and lists live on m_stack as Frames, while their finished children collect on the
 * shared m_items vector and are moved into a container of exact size when the collection ends.
 * Every value reaches its parent through place(), which also turns a map's pending child into its
 * key and checks it for duplicates. Node, alias and anchor budgets are counted as events arrive,
 * and slots filtered out by Options are still read but placed as null.
 */
#include "core/parser/yaml_reader.h"

#include <yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace yaml {
namespace {

// Prefix libyaml reports for standard tags written as !!str, !!int and so on; scalarValue honours
// only tags that start with it.
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The empty string counts as null as well.
bool isNullText(std::string_view s)
{
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

int boolValue(std::string_view s) // 1 true, 0 false, -1 neither
{
    if (s == "true" || s == "True" || s == "TRUE")
        return 1;
    if (s == "false" || s == "False" || s == "FALSE")
        return 0;
    return -1;
}

// from_chars rejects a leading plus, so it is dropped first. On overflow the result becomes an
// infinity of the matching sign, e.g. 1e999 gives +inf. Callers pass only text already checked as
// numeric.
double parseDouble(std::string_view s)
{
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double d = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec == std::errc::result_out_of_range)
        return (!s.empty() && s.front() == '-') ? -HUGE_VAL : HUGE_VAL;
    return d;
}

// [-+]?[0-9]+ ; too large for 64 bits it stays a number, as a double.
OJson decimalInt(std::string_view s)
{
    const bool negative = s.front() == '-';
    std::string_view digits = (s.front() == '-' || s.front() == '+') ? s.substr(1) : s;
    // The minus sign is put back because from_chars into a signed type needs it; this lets
    // -9223372036854775808 fit exactly, while anything lower falls back to a double.
    if (negative) {
        std::int64_t v = 0;
        const std::string signedText = "-" + std::string(digits);
        const auto r = std::from_chars(signedText.data(), signedText.data() + signedText.size(), v);
        if (r.ec == std::errc())
            return v;
        return parseDouble(s);
    }
    // Non-negative text is read unsigned so values up to 2^64-1 stay exact: 9223372036854775807
    // becomes int64, 9223372036854775808 becomes uint64, and 18446744073709551616 overflows into a
    // double.
    std::uint64_t u = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (r.ec != std::errc())
        return parseDouble(digits);
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(u);
    return u;
}

// Reads the digits after 0o or 0x, preferring int64, then uint64, like decimalInt. On overflow the
// value is built into a double digit by digit; c | 0x20 lowercases hex letters, so 'F' and 'f'
// both count 15.
OJson radixInt(std::string_view digits, int base)
{
    std::uint64_t u = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (r.ec == std::errc()) {
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return u;
    }
    double d = 0;
    for (char c : digits)
        d = d * base + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    return d;
}

// Empty input is false, so a lone sign such as "-" never counts as an integer.
bool allOf(std::string_view s, bool (*pred)(char))
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!pred(c))
            return false;
    return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isFloatText(std::string_view s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '-' || s[i] == '+'))
        ++i;
    std::size_t intDigits = 0;
    while (i < n && isDigit(s[i]))
        ++i, ++intDigits;
    std::size_t fracDigits = 0;
    bool dot = false;
    if (i < n && s[i] == '.') {
        dot = true;
        ++i;
        while (i < n && isDigit(s[i]))
            ++i, ++fracDigits;
    }
    // At least one digit must appear before or after the dot: "." and "-." are rejected, while
    // "5." and ".5" pass.
    if (intDigits == 0 && !(dot && fracDigits > 0))
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+'))
            ++i;
        std::size_t expDigits = 0;
        while (i < n && isDigit(s[i]))
            ++i, ++expDigits;
        // An exponent marker needs digits, so "1e" and "1e+" are not floats.
        if (expDigits == 0)
            return false;
    }
    // Any trailing character, as in "1.5x", makes the text a string.
    return i == n;
}

// Keeps error messages bounded when a key or anchor name is huge: past 64 bytes only the first 64
// are kept, followed by "...".
std::string shortened(std::string_view s, std::size_t max = 64)
{
    if (s.size() <= max)
        return std::string(s);
    return std::string(s.substr(0, max)) + "...";
}

// Most plain scalars are words; only a few first characters can start a typed value.
bool plainIsText(std::string_view s)
{
    if (s.empty())
        return false;
    const char c = s.front();
    // The listed characters cover every start of a number, sign, .inf, .nan, ~, null, true and
    // false; words such as yes or on start elsewhere and stay text.
    return !(isDigit(c) || c == '-' || c == '+' || c == '.' || c == '~' || c == 'n' || c == 'N' || c == 't' || c == 'T'
             || c == 'f' || c == 'F');
}

// An anchored value kept for later aliases, with its subtree's node count so each alias is charged
// that many nodes.
struct Anchor
{
    OJson value;
    std::size_t nodes = 0;
};

// An open map or list. Its finished children wait on the shared item stack from `base`
// on and become one exactly-sized container at its end, so nothing is reallocated
// while it grows.
struct Frame
{
    bool isMap = false;
    // For maps: a key has been read and the next child is its value.
    bool haveKey = false;
    bool skip = false;   // read and checked, not built
    bool stream = false; // elements go to Options::onElement
    // Index in m_items where this collection's children begin.
    std::size_t base = 0;
    // The pending key, moved into m_items together with its value.
    std::string key;
    std::string anchor;
    // m_nodes at the start, so the subtree size at the end is m_nodes minus this.
    std::size_t nodesBefore = 0;
    std::unique_ptr<std::unordered_set<std::string>> keyIndex; // only for large maps
};

// Holds the libyaml parser and all build state. Copying is deleted because the parser struct owns
// buffers released in the destructor.
class Reader
{
public:
    // libyaml reads the text in place, so text must stay alive until run() returns; options is
    // kept by reference and must outlive the Reader too.
    Reader(std::string_view text, const Options &options) : m_limits(options.limits), m_options(options)
    {
        yaml_parser_initialize(&m_parser);
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    }
    ~Reader() { yaml_parser_delete(&m_parser); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Returns at the first document end, so later documents are ignored; a stream without
    // documents returns m_root still null. A libyaml failure throws with its position.
    OJson run()
    {
        for (;;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&m_parser, &event))
                throw Error(parserError());
            // The event owns its strings; free it however handling ends.
            std::unique_ptr<yaml_event_t, void (*)(yaml_event_t *)> guard(&event, yaml_event_delete);
            switch (event.type) {
            case YAML_STREAM_END_EVENT:
                return std::move(m_root);
            case YAML_DOCUMENT_END_EVENT:
                return std::move(m_root);
            case YAML_SCALAR_EVENT:
                onScalar(event);
                break;
            case YAML_ALIAS_EVENT:
                onAlias(reinterpret_cast<const char *>(event.data.alias.anchor));
                break;
            case YAML_SEQUENCE_START_EVENT:
                onStart(false, event.data.sequence_start.anchor);
                break;
            case YAML_MAPPING_START_EVENT:
                onStart(true, event.data.mapping_start.anchor);
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                onEnd();
                break;
            // Stream and document starts need no action.
            default:
                break;
            }
        }
    }

private:
    // libyaml marks are zero-based, hence the +1 on line and column.
    std::string parserError() const
    {
        std::string msg = "YAML: ";
        msg += m_parser.problem ? m_parser.problem : "unreadable input";
        msg += " at line " + std::to_string(m_parser.problem_mark.line + 1) + ", column "
            + std::to_string(m_parser.problem_mark.column + 1);
        if (m_parser.context)
            msg += std::string(" (") + m_parser.context + ")";
        return msg;
    }

    // Position of the parser's current mark, appended to every limit and structure error.
    std::string where() const
    {
        const auto &m = m_parser.mark;
        return " at line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1);
    }

    // Every node counts toward maxNodes; nodes from expanding an alias also count toward
    // maxAliasNodes, so an alias of a 1000-node anchor adds 1000 to both.
    void countNodes(std::size_t n, bool fromAlias)
    {
        m_nodes += n;
        if (m_nodes > m_limits.maxNodes)
            throw Error("YAML: more than " + std::to_string(m_limits.maxNodes) + " nodes" + where());
        if (fromAlias) {
            m_aliasNodes += n;
            if (m_aliasNodes > m_limits.maxAliasNodes)
                throw Error("YAML: aliases expand to more than " + std::to_string(m_limits.maxAliasNodes) + " nodes"
                            + where());
        }
    }

    // Map key text: strings are moved out, null becomes "null", other values use their JSON text,
    // so key 443 becomes "443" and true becomes "true".
    static std::string keyText(OJson &v)
    {
        if (v.is_string())
            return std::move(v.get_ref<std::string &>());
        if (v.is_null())
            return "null";
        return v.dump();
    }

    // Compares top.key with the keys stored from top.base on. Below 16 entries a linear scan is
    // used; from then on a hash set is built once from the stored keys, and each later key is
    // inserted into it, so checks stay constant time.
    void checkNewKey(Frame &top)
    {
        const std::size_t count = m_items.size() - top.base;
        bool duplicate = false;
        if (count < 16) {
            for (std::size_t i = top.base; i < m_items.size(); ++i)
                if (m_items[i].first == top.key) {
                    duplicate = true;
                    break;
                }
        } else {
            if (!top.keyIndex) {
                top.keyIndex = std::make_unique<std::unordered_set<std::string>>();
                for (std::size_t i = top.base; i < m_items.size(); ++i)
                    top.keyIndex->insert(m_items[i].first);
            }
            duplicate = !top.keyIndex->insert(top.key).second;
        }
        if (duplicate)
            throw Error("YAML: duplicate mapping key \"" + shortened(top.key) + "\"" + where());
    }

    // Whether the value about to be placed lands in a slot that is not built.
    bool slotSkipped() const
    {
        // Top-level values are always built.
        if (m_stack.empty())
            return false;
        const Frame &top = m_stack.back();
        if (top.isMap && !top.haveKey)
            return false; // keys are always needed, for duplicates
        // Everything inside a skipped collection is skipped too.
        if (top.skip)
            return true;
        // onlyKeys filters only values directly under a top-level map: with onlyKeys {"proxies"}
        // the value of "rules" is skipped, while everything nested in "proxies" is built.
        if (m_options.onlyKeys.empty() || m_stack.size() != 1 || !top.isMap)
            return false;
        for (std::string_view k : m_options.onlyKeys)
            if (k == top.key)
                return false;
        return true;
    }

    // Hands a finished value to the innermost open collection (or makes it the document).
    void place(OJson &&value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return;
        }
        Frame &top = m_stack.back();
        // In a map awaiting a key this value is the key: only scalars are accepted, converted to
        // text and checked for duplicates.
        if (top.isMap && !top.haveKey) {
            if (value.is_object() || value.is_array())
                throw Error("YAML: a map or list as a mapping key is not supported" + where());
            top.key = keyText(value);
            checkNewKey(top);
            top.haveKey = true;
            return;
        }
        // Streamed list elements go straight to the callback and never reach m_items, so the list
        // itself ends up empty.
        if (top.stream) {
            m_options.onElement(std::move(value));
            return;
        }
        // The key travels with the value; for a list it is empty.
        m_items.emplace_back(std::move(top.key), std::move(value));
        top.key.clear();
        top.haveKey = false;
    }

    void remember(const std::string &anchor, const OJson &value, std::size_t nodes)
    {
        // Stored copies cost memory too, so they share the node budget.
        m_anchorNodes += nodes;
        if (m_anchorNodes > m_limits.maxNodes)
            throw Error("YAML: anchored nodes exceed " + std::to_string(m_limits.maxNodes) + where());
        // Redefining an anchor replaces the stored value, while its earlier nodes stay counted in
        // m_anchorNodes.
        m_anchors[anchor] = Anchor{value, nodes};
    }

    // Tagged core types override the style: !!str keeps text that looks like a number, and !!int,
    // !!float, !!bool and !!null resolve the text and throw unless the result has that kind;
    // !!float also turns 3 into 3.0.
    OJson scalarValue(const yaml_event_t &event)
    {
        const auto &s = event.data.scalar;
        if (s.length > m_limits.maxScalarBytes)
            throw Error("YAML: scalar longer than " + std::to_string(m_limits.maxScalarBytes) + " bytes" + where());
        const std::string_view text(reinterpret_cast<const char *>(s.value), s.length);
        const std::string_view tag = s.tag ? std::string_view(reinterpret_cast<const char *>(s.tag)) : std::string_view();
        if (tag.size() > kTagPrefix.size() && tag.substr(0, kTagPrefix.size()) == kTagPrefix) {
            const std::string_view kind = tag.substr(kTagPrefix.size());
            if (kind == "str")
                return std::string(text);
            if (kind == "int" || kind == "float" || kind == "bool" || kind == "null") {
                OJson v = resolvePlain(text);
                const bool fits = (kind == "int" && v.is_number_integer()) || (kind == "float" && v.is_number())
                    || (kind == "bool" && v.is_boolean()) || (kind == "null" && v.is_null());
                if (!fits)
                    throw Error("YAML: value does not match its !!" + std::string(kind) + " tag" + where());
                return kind == "float" ? OJson(v.get<double>()) : v;
            }
        }
        // A non-specific "!" tag, as in ! 123, forces text.
        if (tag == "!")
            return std::string(text);
        // Only plain scalars are typed; quoted and block scalars stay strings. Other tags are
        // ignored and end up here.
        if (s.style == YAML_PLAIN_SCALAR_STYLE)
            return resolvePlain(text);
        return std::string(text);
    }

    void onScalar(const yaml_event_t &event)
    {
        countNodes(1, false);
        const auto &scalar = event.data.scalar;
        // Most keys are words or quoted text: take them as they are, without a value.
        if (!scalar.anchor && !scalar.tag && !m_stack.empty() && m_stack.back().isMap && !m_stack.back().haveKey) {
            const std::string_view text(reinterpret_cast<const char *>(scalar.value), scalar.length);
            // Over-long keys, and plain keys whose first character could start a typed value, take
            // the full path below, which also enforces the length limit.
            if (scalar.length <= m_limits.maxScalarBytes && (scalar.style != YAML_PLAIN_SCALAR_STYLE || plainIsText(text))) {
                Frame &top = m_stack.back();
                top.key.assign(text);
                checkNewKey(top);
                top.haveKey = true;
                return;
            }
        }
        // A skipped slot without an anchor only has its length checked before null is placed; an
        // anchored one is still resolved so later aliases get the real value.
        const bool skipped = slotSkipped();
        if (skipped && !event.data.scalar.anchor) {
            if (event.data.scalar.length > m_limits.maxScalarBytes)
                throw Error("YAML: scalar longer than " + std::to_string(m_limits.maxScalarBytes) + " bytes" + where());
            place(OJson());
            return;
        }
        OJson value = scalarValue(event);
        if (event.data.scalar.anchor) {
            const std::string anchor(reinterpret_cast<const char *>(event.data.scalar.anchor));
            remember(anchor, value, 1);
        }
        place(skipped ? OJson() : std::move(value));
    }

    // Unknown names include anchors of collections still open, which onStart erased. The alias is
    // charged its anchor's full node count even in a skipped slot, and each use copies the stored
    // value.
    void onAlias(const char *name)
    {
        auto it = m_anchors.find(name);
        if (it == m_anchors.end())
            throw Error("YAML: alias to an undefined or enclosing anchor \"" + shortened(name) + "\"" + where());
        countNodes(it->second.nodes, true);
        place(slotSkipped() ? OJson() : OJson(it->second.value));
    }

    void onStart(bool isMap, const yaml_char_t *anchor)
    {
        if (static_cast<int>(m_stack.size()) >= m_limits.maxDepth)
            throw Error("YAML: nested deeper than " + std::to_string(m_limits.maxDepth) + " levels" + where());
        // A collection where a key is expected would be a complex key; it is refused before any
        // frame is pushed.
        if (!m_stack.empty() && m_stack.back().isMap && !m_stack.back().haveKey)
            throw Error("YAML: a map or list as a mapping key is not supported" + where());
        Frame frame;
        frame.isMap = isMap;
        // An anchored collection is built even in a skipped slot so its anchor holds the real
        // value; onEnd then places null for it.
        frame.skip = !anchor && slotSkipped();
        // Streaming applies only to an unanchored list directly under a top-level map, at the key
        // equal to streamKey, and only when a callback is set.
        frame.stream = !isMap && !anchor && !frame.skip && m_options.onElement && m_stack.size() == 1
            && m_stack.back().isMap && m_stack.back().key == m_options.streamKey;
        // Taken before this collection is counted, so its subtree size includes its own node.
        frame.nodesBefore = m_nodes;
        frame.base = m_items.size();
        countNodes(1, false);
        if (anchor) {
            frame.anchor = reinterpret_cast<const char *>(anchor);
            // An alias inside its own anchor would be a cycle: make it undefined until the end.
            m_anchors.erase(frame.anchor);
        }
        m_stack.push_back(std::move(frame));
    }

    void onEnd()
    {
        if (m_stack.empty())
            throw Error("YAML: unbalanced collection end" + where());
        Frame &top = m_stack.back();
        const std::size_t count = m_items.size() - top.base;
        OJson node;
        // A skipped collection drops its children's entries and gives its parent null.
        if (top.skip) {
            m_items.resize(top.base);
            m_stack.pop_back();
            place(OJson());
            return;
        }
        // Children are moved into a container reserved for exactly count elements; the object
        // keeps the input's key order.
        if (top.isMap) {
            node = OJson::object();
            auto &obj = node.get_ref<OJson::object_t &>();
            obj.reserve(count);
            for (std::size_t i = top.base; i < m_items.size(); ++i)
                obj.emplace_back(std::move(m_items[i].first), std::move(m_items[i].second));
        } else {
            node = OJson::array();
            auto &arr = node.get_ref<OJson::array_t &>();
            arr.reserve(count);
            for (std::size_t i = top.base; i < m_items.size(); ++i)
                arr.push_back(std::move(m_items[i].second));
        }
        // Truncating to base hands the tail of m_items back to the parent, whose own children
        // continue from there.
        m_items.resize(top.base);
        // The anchor is defined only now, with the finished subtree and its node count, which
        // makes aliases to it valid again.
        if (!top.anchor.empty())
            remember(top.anchor, node, m_nodes - top.nodesBefore);
        m_stack.pop_back();
        place(slotSkipped() ? OJson() : std::move(node));
    }

    yaml_parser_t m_parser;
    Limits m_limits;
    const Options &m_options;
    OJson m_root;
    std::vector<Frame> m_stack;
    // Children of all open collections, innermost last; each Frame owns the tail from its base.
    std::vector<std::pair<std::string, OJson>> m_items;
    std::unordered_map<std::string, Anchor> m_anchors;
    std::size_t m_nodes = 0;
    std::size_t m_aliasNodes = 0;
    // Nodes held in anchor copies, capped by maxNodes as well.
    std::size_t m_anchorNodes = 0;
};

} // namespace

// Order matters: the cheap word test first, then null and bool words, decimal, 0o and 0x integers,
// infinities, NaN and finally floats; anything left is text, e.g. "1.2.3" or "0x1g".
OJson resolvePlain(std::string_view s)
{
    if (s.empty())
        return nullptr;
    if (plainIsText(s))
        return std::string(s);
    const char c = s.front();
    if (isNullText(s))
        return nullptr;
    if (const int b = boolValue(s); b >= 0)
        return b == 1;
    // The sign is stripped only for the decimal and infinity tests; "-0o7" has no integer form and
    // stays text.
    const std::string_view unsigned_ = (c == '-' || c == '+') ? s.substr(1) : s;
    if (allOf(unsigned_, isDigit))
        return decimalInt(s);
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && allOf(s.substr(2), [](char d) { return d >= '0' && d <= '7'; }))
        return radixInt(s.substr(2), 8);
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x'
        && allOf(s.substr(2), [](char d) { return isDigit(d) || ((d | 0x20) >= 'a' && (d | 0x20) <= 'f'); }))
        return radixInt(s.substr(2), 16);
    if (unsigned_ == ".inf" || unsigned_ == ".Inf" || unsigned_ == ".INF")
        return c == '-' ? -HUGE_VAL : HUGE_VAL;
    // NaN takes no sign, so "-.nan" stays text.
    if (s == ".nan" || s == ".NaN" || s == ".NAN")
        return std::numeric_limits<double>::quiet_NaN();
    if (isFloatText(s))
        return parseDouble(s);
    return std::string(s);
}

// The local Options is referenced by the Reader and lives until run() returns.
OJson read(std::string_view text, const Limits &limits)
{
    Options options;
    options.limits = limits;
    Reader reader(text, options);
    return reader.run();
}

OJson read(std::string_view text, const Options &options)
{
    Reader reader(text, options);
    return reader.run();
}

} // namespace yaml
