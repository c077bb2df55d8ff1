// jsonl.h - the little JSON the board needs: checking that a trace
// datagram is well-formed before it enters the trace, and reading the
// top-level fields of one trace line (the live view, the test harness).
// Both are bounded: nesting depth and sizes are limited, never recursive
// beyond kJsonMaxDepth.
#pragma once

#include <stddef.h>

#include <string>

namespace vb {

constexpr int kJsonMaxDepth = 16;

// True when text[0..n) is exactly one JSON value (white space around it
// allowed).
bool json_valid(const char* text, size_t n);
// True when `fields` (members without the braces, as in a trace datagram)
// form a valid JSON object body.
bool json_fields_valid(const std::string& fields);
// Finds the top-level member `key` of the JSON object `line`. A string
// value comes back unescaped (\uXXXX as UTF-8); any other value as its
// JSON text ("46", "true", "[\"a\"]"). False when absent or malformed.
bool json_field(const std::string& line, const std::string& key, std::string& value);

} // namespace vb
