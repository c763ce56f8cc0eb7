#pragma once
// JSON as the program keeps it everywhere: objects in insertion order.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orik {

using Json = nlohmann::ordered_json;

// Two-space pretty text; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_pretty(const Json& value);
// One-line text with the same UTF-8 tolerance.
std::string dump_compact(const Json& value);
// Writes dump_pretty's text to `stream` as it is made, never holding it
// whole; lines after the first are indented `indent` spaces further, for a
// value written inside a document of the caller's.
void write_pretty(std::FILE* stream, const Json& value, unsigned indent = 0);

// Deepest nesting of arrays and objects the program accepts. Printing and
// copying a value recurse once per level, so a deeper document from outside
// could exhaust the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// Whether the text nests arrays and objects deeper than MAX_JSON_DEPTH
// (brackets inside strings do not count).
bool nests_too_deep(std::string_view text);

// Parses text; a discarded value when it is not JSON or nests too deep.
Json parse_or_discarded(const std::string& text);

}  // namespace orik
