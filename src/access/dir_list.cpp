/*
 * Reads directories through open descriptors into records of name and kind, and walks whole trees
 * with them. One raw read feeds the sorted lists, and the tree walk takes a sorted list for each
 * directory it manages to open. A kind comes from the listing where the file system gives one,
 * otherwise from the entry's own mode. A directory that cannot be opened comes back as an empty
 * list, so a caller cannot tell it from one that holds nothing.
 */
#include "access/dir_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace orik {

EntryKind entry_kind(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::file;
    if (S_ISDIR(mode)) return EntryKind::directory;
    if (S_ISLNK(mode)) return EntryKind::symlink;
    return EntryKind::other;
}

EntryKind kind_of(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? entry_kind(st.st_mode) : EntryKind::other;
}

const char* other_kind_text(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return nullptr;
}

std::vector<DirEntry> list_as_stored(int fd) {
    std::vector<DirEntry> entries;
    // On success the stream owns `fd`, and closedir closes it; on failure it is still ours and is
    // closed by hand. A negative `fd` from a failed open, as list_sorted_in may pass, also ends
    // here.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return entries;
    }
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        EntryKind kind = EntryKind::other;
        switch (e->d_type) {
            case DT_REG: kind = EntryKind::file; break;
            case DT_DIR: kind = EntryKind::directory; break;
            case DT_LNK: kind = EntryKind::symlink; break;
            case DT_UNKNOWN: {
                // Some file systems leave the type out of the listing.
                struct stat st;
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = entry_kind(st.st_mode);
                break;
            }
            default: break;
        }
        entries.push_back({std::string(name), kind});
    }
    ::closedir(d);
    return entries;
}

std::vector<DirEntry> list_sorted(int fd) {
    std::vector<DirEntry> entries = list_as_stored(fd);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

std::vector<DirEntry> list_sorted_in(int dir) {
    return list_sorted(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::vector<TreeEntry> list_tree(int root, const OpenTreeDir& open) {
    std::vector<TreeEntry> out;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        UniqueFd listing = open(root, dir);
        if (!listing) continue;
        // Marks where this listing's directories begin. With "z" waiting and directories "a" and
        // "b" found, `pending` is z, a, b; reversing from index 1 gives z, b, a, so "a" is popped
        // next.
        std::size_t first_directory = pending.size();
        for (DirEntry& e : list_sorted(listing.release())) {
            std::string path = dir.empty() ? std::move(e.name) : dir + "/" + e.name;
            // Copied here, since the next line moves `path` away.
            if (e.kind == EntryKind::directory) pending.push_back(path);
            out.push_back({std::move(path), e.kind});
        }
        // The first directory of the listing is read first.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_directory), pending.end());
    }
    return out;
}

std::vector<DirEntry> list_sorted(const std::filesystem::path& dir) {
    // O_NONBLOCK with O_DIRECTORY: a FIFO in the directory's place is refused, never waited on.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    return list_sorted(fd);
}

}  // namespace orik
