#include "access/place_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "access/ownership.hpp"
#include "access/unique_fd.hpp"
#include "util/env.hpp"
#include "util/path_parts.hpp"
#include "util/shell_word.hpp"
#include "util/whose.hpp"

namespace orik {
namespace {

// Whether `dir` is the user's home directory or one that holds it (the
// nearest one there when the home is missing): handing that over would hand
// over the home, and every home beside it.
bool holds_home(const std::filesystem::path& dir) {
    std::optional<std::filesystem::path> home = home_dir();
    if (!home || dir.empty()) return false;
    const std::filesystem::path h = plain_dir(*home), d = plain_dir(dir);
    return std::mismatch(d.begin(), d.end(), h.begin(), h.end()).first == d.end();
}

}  // namespace

std::string whose_and_what_to_do(const Place& at, const Place* within) {
    struct stat st{};
    if (at.fd < 0 || ::fstat(at.fd, &st) != 0 || ::geteuid() == 0) return {};
    // The entry the call was about may be what refused (a directory moved
    // needs its own write bit): it is told first, where it says why.
    if (!at.entry.empty()) {
        UniqueFd entry(::openat(at.fd, at.entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat est{};
        if (entry && ::fstat(entry.get(), &est) == 0 && !S_ISLNK(est.st_mode)) {
            std::string about_entry = whose_and_what_to_do(Place{entry.get(), at.shown / at.entry}, within);
            if (!about_entry.empty()) return about_entry;
        }
    }
    const std::string& shown = at.shown.native();
    if (is_users_own(st.st_uid)) {
        if (st.st_mode & S_IWUSR) return {};
        return fmt::format("{} is yours but closed to writing: open it with `chmod u+w {}`", shown, shell_word(shown));
    }
    // Judged by the entry refused; the command covers the tree around it
    // where that is one owner's, since what one run made is refused alike.
    const std::filesystem::path* fix = &at.shown;
    bool tree = S_ISDIR(st.st_mode);
    struct stat outer{};
    if (within && within->fd >= 0 && ::fstat(within->fd, &outer) == 0 && outer.st_uid == st.st_uid &&
        !holds_home(within->shown)) {
        fix = &within->shown;
        tree = S_ISDIR(outer.st_mode);
    }
    // A home is no tree to give away: the user works there as its owner,
    // or in a home of their own.
    if (holds_home(*fix))
        return fmt::format("{} belongs to {}: run this as {}, or set HOME to a directory of yours", shown,
                           user_name(st.st_uid), st.st_uid == 0 ? "root" : "that user");
    const std::string command_path = shell_word(fix->native());
    const char* recursive = tree ? "-R " : "";
    if (st.st_uid == 0)
        return fmt::format("{} belongs to root: make it yours with `sudo chown {}{} {}`, or run this as root", shown,
                           recursive, ::geteuid(), command_path);
    const std::string owner = user_name(st.st_uid);
    if (in_users_groups(st.st_gid) && !(st.st_mode & S_IWGRP))
        return fmt::format(
            "{} belongs to {} and is closed to its group, which you are in: ask them to open it with `chmod {}g+w "
            "{}` (and to work there under `umask 002`)",
            shown, owner, recursive, command_path);
    return fmt::format("{} belongs to {}: run this as that user, or have it given to you with `sudo chown {}{} {}`",
                       shown, owner, recursive, ::geteuid(), command_path);
}

std::string unfollowed_link(uid_t owner, const std::filesystem::path& shown) {
    // A trailing "/" would have chown go through the link to what it leads to.
    return fmt::format(
        "{} is a link owned by {}, and no link of another user's is followed: run this as that user, or make the link "
        "yours with `sudo chown -h {} {}`",
        shown.native(), user_name(owner), ::geteuid(), shell_word(plain_dir(shown).native()));
}

namespace {

Error with_advice(std::string message, int errnum, const Place& at, const Place* within) {
    std::string advice;
    if (errnum == EACCES || errnum == EPERM) advice = whose_and_what_to_do(at, within);
    if (advice.empty()) return Error(std::move(message));
    return Error(message + "; " + advice).with_advice(std::move(advice));
}

}  // namespace

Error place_error(int errnum, const Place& at, const Place* within) {
    const std::filesystem::path shown = at.entry.empty() ? at.shown : at.shown / at.entry;
    return with_advice(fmt::format("{}: {}", shown.native(), os_error(errnum)), errnum, at, within);
}

Error refusal_error(int errnum, const Place& at, const Place* within) {
    return with_advice(os_error(errnum), errnum, at, within);
}

}  // namespace orik
