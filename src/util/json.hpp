#pragma once
// JSON as the program keeps it everywhere: objects in insertion order.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace orik {

using Json = nlohmann::ordered_json;

// Two-space pretty text; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_pretty(const Json& value);
// One-line text with the same UTF-8 tolerance.
std::string dump_compact(const Json& value);

// Parses text, or nullopt-like discarded value when it is not JSON.
Json parse_or_discarded(const std::string& text);

// Reads and parses a JSON file; fails with the path in the message.
Json read_json_file(const std::filesystem::path& path);
// Writes two-space JSON plus a newline through a temporary file and a rename.
void write_json_file(const std::filesystem::path& path, const Json& value);

}  // namespace orik
