#pragma once
// Reading one directory listing of a repository walk: which entries are
// files, which are directories, and which are skipped because their path
// would lead out of the copy.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace orik::commands::repo {

struct ListingEntry {
    enum class Kind { file, directory, skipped };
    Kind kind;
    // Files and directories: the path below the target, parts joined by "/"
    // without empty or "." parts. Skipped entries: the registry's path as given.
    std::string path;
    std::string why;  // skipped entries only
};

// The entries of the listing body of the directory `dir`, in the registry's
// order; entries without a usable name are left out.
std::vector<ListingEntry> listing_entries(const std::string& dir, const Json& body);

// The number of "/"-separated parts of a path from listing_entries.
std::size_t path_depth(const std::string& path);

}  // namespace orik::commands::repo
