#pragma once
// Handing a directory tree to another user, as a test running as root sets
// up a home or a checkout that is theirs; and whose the entries of a tree
// are, as a test checks that advice followed took nothing from anyone.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orik::test {

// Gives `root` and everything below it, links themselves included (a link
// at `root` too, and nothing it leads to), to `uid` and `gid`; false when
// any of it cannot be given (not root).
bool give_tree(const std::filesystem::path& root, unsigned uid, unsigned gid);

// The owner of each entry of the trees at `roots` (each root too, and what
// is below it, links taken as they are) that belongs to an ordinary user
// other than `reader`: neither root nor them.
struct Owned {
    uid_t uid;
    dev_t dev;
    ino_t ino;
    mode_t type;  // S_IFMT of the mode: a number given again to a new entry is told apart by it too
};
using Owners = std::map<std::filesystem::path, Owned>;
Owners others_entries(const std::vector<std::filesystem::path>& roots, unsigned reader);

// Each entry of `before` that is still there but is no longer its owner's,
// with whose it is now: none when every other user's entry that stayed is
// still theirs (one removed, and another entry made at its name since, is
// no longer there).
std::vector<std::string> taken_from_them(const Owners& before);

}  // namespace orik::test
