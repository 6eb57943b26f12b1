#pragma once
#include "foundation/json.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Reads one YAML document into ordered JSON: maps keep their order, plain scalars are
// typed by the YAML 1.2 core schema, anchors and aliases are expanded. Subscriptions
// come from strangers, so every dimension that could blow up is capped.
namespace yaml {

struct Limits
{
    int maxDepth = 64;                      // open maps and lists at once
    std::size_t maxNodes = 2'000'000;       // nodes in the result, alias copies included
    std::size_t maxAliasNodes = 1'000'000;  // nodes produced by expanding aliases
    std::size_t maxScalarBytes = 8u << 20;  // one scalar
};

// The message is short and never quotes the input.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An empty stream gives null. Only the first document of a stream is read.
OJson read(std::string_view text, const Limits &limits = {});

struct Options
{
    Limits limits;
    // When not empty and the document is a map: only the values of these top-level keys
    // are built. The others are still read, checked and counted, but come out as null;
    // what they anchor stays usable by aliases.
    std::vector<std::string_view> onlyKeys;
    // When the value of this top-level key is a list (without an anchor), each element
    // goes to `onElement` as soon as it is complete, and the list comes out empty.
    // What `onElement` throws ends the reading.
    std::string_view streamKey;
    std::function<void(OJson &&element)> onElement;
};
OJson read(std::string_view text, const Options &options);

// Core-schema value of a plain scalar ("443" a number, "true" a boolean, "~" null).
OJson resolvePlain(std::string_view text);

} // namespace yaml
