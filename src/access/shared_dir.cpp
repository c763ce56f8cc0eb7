#include "access/shared_dir.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orik {
namespace {

// The directory's metadata, when it is the user's own or root's.
bool users_or_roots(int dir, struct stat& st) {
    return ::fstat(dir, &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

// Whether no one but the user may write in the directory `st` describes,
// the sticky bit aside.
bool only_user_writes(const struct stat& st) {
    if ((st.st_mode & S_IWOTH) != 0) return false;
    return (st.st_mode & S_IWGRP) == 0 || users_private_group(st.st_gid);
}

// Calls `lookup(buffer, size)` (a getXXX_r) with a buffer grown until the
// entry fits: 0 or the error it gave.
template <class Lookup>
int with_buffer(std::vector<char>& buffer, Lookup lookup) {
    if (buffer.empty()) buffer.resize(16384);
    int err = 0;
    while ((err = lookup(buffer.data(), buffer.size())) == ERANGE && buffer.size() < (std::size_t{1} << 24))
        buffer.resize(buffer.size() * 2);
    return err;
}

bool judge_group(gid_t gid) {
    const uid_t self = ::geteuid();
    std::vector<char> buffer;
    passwd user{};
    passwd* found_user = nullptr;
    auto find_user = [&](char* b, std::size_t n) { return ::getpwuid_r(self, &user, b, n, &found_user); };
    if (with_buffer(buffer, find_user) != 0 || !found_user) return false;
    const std::string name = user.pw_name;
    const bool primary = user.pw_gid == gid;

    group entry{};
    group* found_group = nullptr;
    auto find_group = [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found_group); };
    if (with_buffer(buffer, find_group) != 0 || !found_group) return false;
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
        int err = with_buffer(buffer, [&](char* b, std::size_t n) { return ::getpwent_r(&account, b, n, &next); });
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
    return users_or_roots(dir, st) && only_user_writes(st);
}

bool keeps_users_entries(int dir) {
    struct stat st{};
    return users_or_roots(dir, st) && (only_user_writes(st) || (st.st_mode & S_ISVTX) != 0);
}

}  // namespace orik
