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

    // Reads package.json of the open directory `dir`, which messages name
    // `path`, or page.json when there is none; each reached as RegularFile
    // reaches a path below a directory (another user's link is no file).
    static Manifest read_from(int dir, const std::filesystem::path& path);
    // The same for the directory at `path`, opened once.
    static Manifest read_from(const std::filesystem::path& path);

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
// `dir` is the open package directory for the file-existence rules. Never
// fails.
std::vector<std::string> validate_local(const Manifest& manifest, int dir);

}  // namespace orik::core::manifest
