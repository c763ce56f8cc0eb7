#include "access/shared_dir.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/unique_fd.hpp"
#include "util/account_lookup.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik {
namespace {

bool users_or_roots(const struct stat& st) { return is_users_own(st.st_uid) || st.st_uid == 0; }

// The directory's metadata, when it is the user's own or root's.
bool users_or_roots(int dir, struct stat& st) { return ::fstat(dir, &st) == 0 && users_or_roots(st); }

// Whether another user may write in what `st` describes: others may, or a
// group that is not the user's private one.
bool others_may_write(const struct stat& st) {
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !users_private_group(st.st_gid));
}

std::string open_because(const std::filesystem::path& where, const struct stat& st) {
    const std::string shown = utf8_lossy(where.native());
    if (!users_or_roots(st)) return fmt::format("{} belongs to {}", shown, user_name(st.st_uid));
    return fmt::format("{} may be written by other users (mode {:04o})", shown, st.st_mode & 07777);
}

bool judge_group(gid_t gid) {
    const uid_t self = ::geteuid();
    std::vector<char> buffer;
    passwd user{};
    passwd* found_user = nullptr;
    auto find_user = [&](char* b, std::size_t n) { return ::getpwuid_r(self, &user, b, n, &found_user); };
    if (lookup_with_buffer(buffer, find_user) != 0 || !found_user) return false;
    const std::string name = user.pw_name;
    const bool primary = user.pw_gid == gid;

    group entry{};
    group* found_group = nullptr;
    auto find_group = [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found_group); };
    if (lookup_with_buffer(buffer, find_group) != 0 || !found_group) return false;
    bool listed = false;
    for (char** member = entry.gr_mem; member && *member; ++member) {
        if (name != *member) return false;
        listed = true;
    }
    if (!primary && !listed) return false;

    // Accounts whose primary group it is are its members without being
    // listed: every account is looked at.
    bool others = false;
    ::setpwent();
    while (true) {
        passwd account{};
        passwd* next = nullptr;
        int err = lookup_with_buffer(buffer, [&](char* b, std::size_t n) { return ::getpwent_r(&account, b, n, &next); });
        if (err != 0 || !next) {
            // The end of the list, or a list that could not be read whole.
            others = others || (err != 0 && err != ENOENT);
            break;
        }
        if (account.pw_gid == gid && account.pw_uid != self) {
            others = true;
            break;
        }
    }
    ::endpwent();
    return !others;
}

}  // namespace

bool users_private_group(gid_t gid) {
    // The account lists are read once a group: every directory a run judges
    // asks again, and the install path asks per package.
    static std::mutex guard;
    static std::map<gid_t, bool> judged;
    std::lock_guard<std::mutex> hold(guard);
    auto [at, fresh] = judged.try_emplace(gid, false);
    if (fresh) at->second = judge_group(gid);
    return at->second;
}

bool closed_to_others(int dir) {
    struct stat st{};
    return users_or_roots(dir, st) && !others_may_write(st);
}

bool keeps_users_entries(int dir) {
    struct stat st{};
    return users_or_roots(dir, st) && (!others_may_write(st) || (st.st_mode & S_ISVTX) != 0);
}

namespace {

// open_to_others, with the path the kernel names `found` by in `named`.
std::optional<std::string> judge_path(int found, std::filesystem::path& named) {
    struct stat child{};
    named = link_target(AT_FDCWD, fmt::format("/proc/self/fd/{}", found)).value_or("");
    std::filesystem::path here = named;
    if (::fstat(found, &child) != 0 || !here.is_absolute()) return std::string("it cannot be reached by a path");
    // A file others may write is as much theirs to fill as a directory
    // they may write in is theirs to add to.
    if (!users_or_roots(child) || others_may_write(child)) return open_because(here, child);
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

}  // namespace

std::optional<std::string> open_to_others(int found) {
    std::filesystem::path named;
    return judge_path(found, named);
}

std::optional<std::filesystem::path> path_closed_to_others(int found) {
    std::filesystem::path named;
    if (judge_path(found, named)) return std::nullopt;
    return named;
}

}  // namespace orik
