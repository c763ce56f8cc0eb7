#include "access/removal_block.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "access/dir_list.hpp"
#include "access/unique_fd.hpp"
#include "util/whose.hpp"

namespace orik {
namespace {

constexpr int kReadDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool may_write_in(int dir) { return ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0; }

// Why a write access check just failed.
RemovalBlock::Why refused_write() { return errno == EROFS ? RemovalBlock::read_only : RemovalBlock::shut; }

// Another user's directory below the entry, open as `dir` (or none when it
// could not be opened), stands in the way unless the user may empty it.
bool may_empty(int dir) { return dir >= 0 && ::faccessat(dir, ".", R_OK | W_OK | X_OK, AT_EACCESS) == 0; }

// One directory of the walk: its path from the holding directory and the
// names of the directories in it still to look at.
struct Level {
    UniqueFd fd;
    std::string path;
    std::vector<std::string> subdirs;
};

Level level_of(UniqueFd fd, std::string path) {
    Level level{std::move(fd), std::move(path), {}};
    for (DirEntry& e : list_sorted_in(level.fd.get()))
        if (e.kind == EntryKind::directory) level.subdirs.push_back(std::move(e.name));
    return level;
}

// The first directory of another user's below the open directory `top`
// (at `path`) that the user may not empty. Depth first, one descriptor a
// level; a directory of the user's own they cannot read now is not looked
// into (the removal opens it up first).
std::optional<RemovalBlock> block_below(UniqueFd top, const std::string& path) {
    std::vector<Level> levels;
    levels.push_back(level_of(std::move(top), path));
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.subdirs.empty()) {
            levels.pop_back();
            continue;
        }
        std::string name = std::move(level.subdirs.back());
        level.subdirs.pop_back();
        std::string sub_path = level.path + "/" + name;
        struct stat st{};
        if (::fstatat(level.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        UniqueFd sub(::openat(level.fd.get(), name.c_str(), kReadDir));
        if (!is_users_own(st.st_uid) && !may_empty(sub.get()))
            return RemovalBlock{RemovalBlock::theirs, std::move(sub_path), st.st_uid};
        if (sub) levels.push_back(level_of(std::move(sub), std::move(sub_path)));
    }
    return std::nullopt;
}

// Why the user may not write in the open directory `dir`, or nothing.
std::optional<RemovalBlock> write_block(int dir) {
    if (may_write_in(dir)) return std::nullopt;
    const RemovalBlock::Why why = refused_write();
    struct stat holder{};
    ::fstat(dir, &holder);
    return RemovalBlock{why, "", holder.st_uid};
}

}  // namespace

std::optional<RemovalBlock> replacement_block(int dir, const std::string& name) {
    if (std::optional<RemovalBlock> block = write_block(dir)) return block;
    UniqueFd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int flags = 0;
    struct stat st{};
    if (!file || ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0 || (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) == 0 ||
        ::fstat(file.get(), &st) != 0)
        return std::nullopt;
    return RemovalBlock{RemovalBlock::immutable, name, st.st_uid};
}

std::optional<RemovalBlock> removal_block(int dir, const std::string& name) {
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    const bool root = ::geteuid() == 0;
    if (!root && !is_users_own(st.st_uid)) return RemovalBlock{RemovalBlock::theirs, name, st.st_uid};
    if (std::optional<RemovalBlock> block = write_block(dir)) return block;
    if (root || !S_ISDIR(st.st_mode)) return std::nullopt;
    // Moving a directory to another one rewrites its "..": it must be
    // writable itself.
    if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) return RemovalBlock{refused_write(), name, st.st_uid};
    UniqueFd entry(::openat(dir, name.c_str(), kReadDir));
    if (!entry) return std::nullopt;
    return block_below(std::move(entry), name);
}

}  // namespace orik
