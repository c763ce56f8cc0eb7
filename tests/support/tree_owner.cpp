#include "support/tree_owner.hpp"

#include <unistd.h>

namespace orik::test {

bool give_tree(const std::filesystem::path& root, unsigned uid, unsigned gid) {
    namespace fs = std::filesystem;
    bool given = ::lchown(root.c_str(), uid, gid) == 0;
    // A link is given itself, never what it leads to.
    if (!fs::is_directory(fs::symlink_status(root))) return given;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        given = ::lchown(entry.path().c_str(), uid, gid) == 0 && given;
    return given;
}

}  // namespace orik::test
