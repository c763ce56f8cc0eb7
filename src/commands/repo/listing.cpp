/*
 * Turns the JSON body of one directory listing into entries that a repository walk can act on.
 * Each element of "files" is given a path, its own "path" or one built from the directory and its
 * name, which is then normalised and checked. A path that fails the check stays in the result as
 * skipped, with the reason, while an element without a usable name vanishes silently.
 */
#include "commands/repo/listing.hpp"
#include "util/json_read.hpp"
#include "util/path_parts.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace orik::commands::repo {
namespace {

// Longer repository paths are skipped: no file system takes such a path.
constexpr std::size_t MAX_REPOSITORY_PATH = 4096;

bool is_directory_type(const Json& entry) {
    const std::string* type = read::text_ptr(entry, "type");
    return type && (*type == "dir" || *type == "directory" || *type == "tree");
}

// The path a registry entry is written under, relative to the target: its
// parts without "" and "."; nothing when it would leave the target.
std::optional<std::string> contained_path(std::string_view path, std::string& why) {
    PartsBelow below = parts_below(path);
    // The limit applies to the joined path, so 4096 bytes still pass and 4097 do not. `why` is
    // written only on refusal.
    std::string out = below.joined();
    if (!below.refused.empty()) why = below.refused;
    else if (out.size() > MAX_REPOSITORY_PATH) why = "it is too long";
    else return out;
    return std::nullopt;
}

}  // namespace

std::vector<ListingEntry> listing_entries(const std::string& dir, const Json& body) {
    std::vector<ListingEntry> out;
    // A body of another shape gives the same empty list as an empty directory.
    if (!body.is_object() || !body.contains("files") || !body["files"].is_array()) return out;
    for (const Json& e : body["files"]) {
        if (!e.is_object()) continue;
        const std::string* named = read::text_ptr(e, e.contains("name") ? "name" : "path");
        if (!named || named->empty()) continue;
        const std::string& name = *named;
        const std::string* path_given = read::text_ptr(e, "path");
        // With `dir` "docs" and name "a.md" this gives "docs/a.md"; an empty `dir` adds no leading
        // "/".
        std::string given = path_given ? *path_given : dir.empty() ? name : dir + "/" + name;
        std::string why;
        if (std::optional<std::string> path = contained_path(given, why))
            out.push_back({is_directory_type(e) ? ListingEntry::Kind::directory : ListingEntry::Kind::file,
                           std::move(*path), ""});
        else
            out.push_back({ListingEntry::Kind::skipped, std::move(given), std::move(why)});
    }
    return out;
}

// "a/b/c" has two slashes, so its depth is 3.
std::size_t path_depth(const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

}  // namespace orik::commands::repo
