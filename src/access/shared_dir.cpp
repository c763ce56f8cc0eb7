#include "access/shared_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/unique_fd.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik {
namespace {

bool users_or_roots(const struct stat& st) { return is_users_own(st.st_uid) || st.st_uid == 0; }

// The directory's metadata, when it is the user's own or root's.
bool users_or_roots(int dir, struct stat& st) { return ::fstat(dir, &st) == 0 && users_or_roots(st); }

bool others_may_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string open_because(const std::filesystem::path& where, const struct stat& st) {
    const std::string shown = utf8_lossy(where.native());
    if (!users_or_roots(st)) return fmt::format("{} belongs to {}", shown, user_name(st.st_uid));
    return fmt::format("{} may be written by other users (mode {:04o})", shown, st.st_mode & 07777);
}

}  // namespace

bool closed_to_others(int dir) {
    struct stat st{};
    return users_or_roots(dir, st) && !others_may_write(st);
}

bool keeps_users_entries(int dir) {
    struct stat st{};
    return users_or_roots(dir, st) && (!others_may_write(st) || (st.st_mode & S_ISVTX) != 0);
}

std::optional<std::string> open_to_others(int found) {
    struct stat child{};
    std::optional<std::string> named = link_target(AT_FDCWD, fmt::format("/proc/self/fd/{}", found));
    std::filesystem::path here = named.value_or("");
    if (::fstat(found, &child) != 0 || !here.is_absolute()) return std::string("it cannot be reached by a path");
    if (!users_or_roots(child) || (S_ISDIR(child.st_mode) && others_may_write(child))) return open_because(here, child);
    // Up to "/", each directory by the name the kernel gives it, checked to
    // hold what was judged below it: one renamed meanwhile is not vouched for.
    while (here.has_relative_path()) {
        const std::filesystem::path up = here.parent_path();
        UniqueFd dir(::open(up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat below{}, st{};
        if (!dir || ::fstatat(dir.get(), here.filename().c_str(), &below, AT_SYMLINK_NOFOLLOW) != 0 ||
            below.st_dev != child.st_dev || below.st_ino != child.st_ino || ::fstat(dir.get(), &st) != 0)
            return fmt::format("{} was moved while it was looked at", utf8_lossy(here.native()));
        // Under the sticky bit, others may add entries but not move the
        // user's (or root's) away: the one below was judged theirs already.
        if (!users_or_roots(st) || (others_may_write(st) && (st.st_mode & S_ISVTX) == 0)) return open_because(up, st);
        child = st;
        here = up;
    }
    return std::nullopt;
}

}  // namespace orik
