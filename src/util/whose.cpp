/*
 * Turns user and group ids into text for messages and finds an account's home directory. The
 * lookups hand lookup_with_buffer a callback around getpwuid_r or getgrgid_r, whose strings lie in
 * the local buffer and so are copied into the result before it goes. For names, a failed lookup,
 * an absent entry and an unfit name all end in the bare id.
 */
#include "util/whose.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "util/account_lookup.hpp"
#include "util/utf8.hpp"

namespace orik {

namespace {

// Whether an account's or group's name may be shown as it is: no control
// of any kind (C1 written as UTF-8 too), since the name meets a terminal.
bool plain_name(const std::string& name) {
    bool plain = !name.empty() && utf8_valid(name);
    // One range, 7F to 9F, takes out DEL and the C1 controls together.
    for (char32_t c : utf8_code_points(name)) plain = plain && c >= 0x20 && (c < 0x7f || c > 0x9f);
    return plain;
}

}  // namespace

std::string user_name(uid_t uid) {
    // Needs no lookup, so it holds without an account entry.
    if (uid == 0) return "root";
    std::vector<char> buffer;
    passwd entry{};
    passwd* found = nullptr;
    auto find = [&](char* b, std::size_t n) { return ::getpwuid_r(uid, &entry, b, n, &found); };
    if (lookup_with_buffer(buffer, find) == 0 && found && found->pw_name && plain_name(found->pw_name))
        return fmt::format("{} (uid {})", found->pw_name, uid);
    return fmt::format("uid {}", uid);
}

std::string group_name(gid_t gid) {
    std::vector<char> buffer;
    group entry{};
    group* found = nullptr;
    auto find = [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found); };
    if (lookup_with_buffer(buffer, find) == 0 && found && found->gr_name && plain_name(found->gr_name))
        return fmt::format("{} (gid {})", found->gr_name, gid);
    return fmt::format("gid {}", gid);
}

std::optional<std::string> account_home(uid_t uid) {
    std::vector<char> buffer;
    passwd entry{};
    passwd* found = nullptr;
    auto find = [&](char* b, std::size_t n) { return ::getpwuid_r(uid, &entry, b, n, &found); };
    // getpwuid_r reports an id without an entry as 0 with a null result, so both are checked.
    if (lookup_with_buffer(buffer, find) != 0 || !found || !found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
}

bool is_users_own(uid_t uid) { return uid == ::geteuid(); }

}  // namespace orik
