#pragma once
// Opening a directory below another one to look into it, following no link
// on the way: a link where a directory was expected is not gone through.
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

namespace orik {

// The real directory `name` in the open directory `dir`, as an O_PATH
// descriptor; none, with errno set (ENOTDIR for a link or a file), otherwise.
UniqueFd open_dir_in(int dir, const char* name);

// The same for the directory reached from `root` through `names`, outermost
// first, each of them a real directory.
UniqueFd open_dir_below(int root, const std::vector<const std::string*>& names);

}  // namespace orik
