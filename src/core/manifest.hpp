#pragma once
// The package manifest: package.json (or page.json) read with its key order
// kept, a few accessors, and the local validation run before pack, lint and
// publish.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace orik::core::manifest {

struct Manifest {
    std::string file;  // "package.json" or "page.json", the bare name
    Json json;         // the whole document, normally an object

    // Reads package.json of `dir`, or page.json when there is none.
    static Manifest read_from(const std::filesystem::path& dir);

    // Top-level members that are JSON strings; nothing for any other value.
    std::optional<std::string> slug() const;
    std::optional<std::string> version() const;
    std::optional<std::string> str_field(std::string_view key) const;

    // Replaces the member in place or appends it; ignored when `json` is not an object.
    void set_str(const std::string& key, const std::string& value);

    // Compact JSON, keys in their kept order: the form sent to the registry.
    std::string to_json_string() const;
};

// Every problem found, in a fixed order; empty when the manifest is valid.
// `dir` is the package directory for the file-existence rules. Never fails.
std::vector<std::string> validate_local(const Manifest& manifest, const std::filesystem::path& dir);

}  // namespace orik::core::manifest
