#pragma once
#include "foundation/json.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Core-schema value of a plain scalar ("443" a number, "true" a boolean, "~" null).
OJson resolvePlain(std::string_view text);

} // namespace yaml
