#include "access/entry_identity.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/unique_fd.hpp"
#include "util/sha256.hpp"

namespace orik {

namespace {

// The generation of the inode of the directory or regular file `name` of
// `dir` (`dir` itself when empty) that statx described as `st`, where the
// file system gives one: opened through no link, without waiting, and
// only as that very inode.
std::optional<long> generation(int dir, const std::string& name, const struct statx& st) {
    UniqueFd opened;
    int fd = dir;
    if (!name.empty()) {
        const int kind = S_ISDIR(st.stx_mode) ? O_DIRECTORY : 0;
        opened.reset(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | kind));
        fd = opened.get();
    }
    struct stat held{};
    long gen = 0;
    if (fd < 0 || ::fstat(fd, &held) != 0 || held.st_ino != st.stx_ino || ::ioctl(fd, FS_IOC_GETVERSION, &gen) != 0)
        return std::nullopt;
    return gen;
}

// What tells the entry statx described as `st` from one given its inode
// later, where no birth time does; empty where nothing does.
std::string witness(int dir, const std::string& name, const struct statx& st) {
    if (S_ISDIR(st.stx_mode) || S_ISREG(st.stx_mode)) {
        if (std::optional<long> gen = generation(dir, name, st)) return fmt::format("g{}", *gen);
    } else if (S_ISLNK(st.stx_mode) && !name.empty()) {
        if (std::optional<std::string> target = link_target(dir, name)) return "l" + sha256_hex(*target);
    }
    return "";
}

}  // namespace

std::optional<std::string> entry_identity(int dir, const std::string& name) {
    struct statx st{};
    if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0),
                STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0)
        return std::nullopt;
    std::string told = (st.stx_mask & STATX_BTIME) ? fmt::format("{}.{}", st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                                                    : witness(dir, name, st);
    return fmt::format("{}:{}:{}:{}", st.stx_dev_major, st.stx_dev_minor, st.stx_ino, told);
}

bool identity_tells(std::string_view identity) { return !identity.empty() && !identity.ends_with(':'); }

}  // namespace orik
