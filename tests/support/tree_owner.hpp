#pragma once
// Handing a directory tree to another user, as a test running as root sets
// up a home or a checkout that is theirs.
#include <filesystem>

namespace orik::test {

// Gives `root` and everything below it, links themselves included (a link
// at `root` too, and nothing it leads to), to `uid` and `gid`; false when
// any of it cannot be given (not root).
bool give_tree(const std::filesystem::path& root, unsigned uid, unsigned gid);

}  // namespace orik::test
