/*
 * Changes the owner of a tree, and detects entries whose owner changed during a test.
 * others_entries() takes a snapshot before the action, and taken_from_them() compares it with the
 * disk afterwards. Links are examined as links throughout, so nothing outside the trees is reached
 * through them.
 */
#include "support/tree_owner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace orik::test {

namespace fs = std::filesystem;

bool give_tree(const fs::path& root, unsigned uid, unsigned gid) {
    bool given = ::lchown(root.c_str(), uid, gid) == 0;
    // A link is given itself, never what it leads to.
    if (!fs::is_directory(fs::symlink_status(root))) return given;
    // lchown stands left of &&, so one failure is remembered but the remaining entries are still
    // tried.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        given = ::lchown(entry.path().c_str(), uid, gid) == 0 && given;
    return given;
}

Owners others_entries(const std::vector<fs::path>& roots, unsigned reader) {
    Owners owners;
    // Keyed by path, so overlapping roots record an entry once. Entries that cannot be examined
    // are left out.
    auto note = [&](const fs::path& path) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid != 0 && st.st_uid != reader)
            owners[path] = Owned{st.st_uid, st.st_dev, st.st_ino, static_cast<mode_t>(st.st_mode & S_IFMT)};
    };
    for (const fs::path& root : roots) {
        note(root);
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(root, ec))) continue;
        // Unreadable directories are skipped; another error ends this root's walk but keeps what
        // was noted.
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            note(it->path());
    }
    return owners;
}

std::vector<std::string> taken_from_them(const Owners& before) {
    std::vector<std::string> taken;
    for (const auto& [path, owned] : before) {
        struct stat st{};
        // Device, inode and type together show it is the same entry, not a new one under the old
        // name. If uid 1000's file now belongs to 0, it is reported; if it was deleted, it is not.
        if (::lstat(path.c_str(), &st) == 0 && st.st_dev == owned.dev && st.st_ino == owned.ino &&
            (st.st_mode & S_IFMT) == owned.type && st.st_uid != owned.uid)
            taken.push_back(fmt::format("{} was uid {}'s and is now uid {}'s", path.string(), owned.uid, st.st_uid));
    }
    return taken;
}

}  // namespace orik::test
