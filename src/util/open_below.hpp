#pragma once
// Opening directories to work in: one at the path a user gave, once, and one
// below another to look into it, following no link on the way (a link where
// a directory was expected is not gone through).
#include <filesystem>
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

namespace orik {

// The directory at `dir` (the working directory for an empty path), open for
// reading; links on the way are the user's and are followed. None, with
// errno set, when it cannot be opened as a directory.
// [path call]
UniqueFd open_dir(const std::filesystem::path& dir);

// The real directory `name` in the open directory `dir`, as an O_PATH
// descriptor; none, with errno set (ENOTDIR for a link or a file), otherwise.
UniqueFd open_dir_in(int dir, const char* name);

// The same for the directory reached from `root` through `names`, outermost
// first, each of them a real directory.
UniqueFd open_dir_below(int root, const std::vector<const std::string*>& names);

}  // namespace orik
