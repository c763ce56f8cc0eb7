#include "access/place_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/ownership.hpp"
#include "access/unique_fd.hpp"
#include "util/env.hpp"
#include "util/path_parts.hpp"
#include "util/whose.hpp"

namespace orik {
namespace {

// Whether the path `outer` is `inner` or holds it.
bool holds(const std::filesystem::path& outer, const std::filesystem::path& inner) {
    const std::filesystem::path o = plain_dir(outer), i = plain_dir(inner);
    return std::mismatch(o.begin(), o.end(), i.begin(), i.end()).first == o.end();
}

// Whether `dir` is the user's home directory or one that holds it (the
// nearest one there when the home is missing): handing that over would hand
// over the home, and every home beside it.
bool holds_home(const std::filesystem::path& dir) {
    std::optional<std::filesystem::path> home = home_dir();
    return home && !dir.empty() && holds(dir, *home);
}

// The path a command given the place `at` is to name: the place as the
// kernel names it, where it can. A link at its last name is then named by
// the directory it leads to: `chown -R` changes a link on its command line
// and nothing behind it, and the same advice would come back for ever.
std::string operand(const Place& at) {
    std::optional<std::string> named = link_target(AT_FDCWD, fmt::format("/proc/self/fd/{}", at.fd));
    struct stat st{};
    // A place removed meanwhile is named "... (deleted)".
    if (!named || !named->starts_with('/') || ::fstat(at.fd, &st) != 0 || st.st_nlink == 0) return at.shown.native();
    return *named;
}

// The place as a refusal names it: as it was shown, but the working
// directory (shown as "" or ".") by the path the command advised names, so
// that the fact and the command name one place.
std::filesystem::path named(const Place& at) {
    if (!at.shown.empty() && at.shown != ".") return at.shown;
    std::string path = operand(at);
    return path.empty() ? std::filesystem::path(".") : std::filesystem::path(path);
}

}  // namespace

std::optional<Refusal> refusal_at(const Place& at, const Place* within) {
    struct stat st{};
    if (at.fd < 0 || ::fstat(at.fd, &st) != 0 || ::geteuid() == 0) return std::nullopt;
    // The entry the call was about may be what refused: a directory moved
    // needs its own write bit, and a file is written in place where its
    // directory would let it be replaced. It is told first, where it says
    // why; a file in a directory the user may not write in is replaced
    // through the directory, which is what refuses.
    if (!at.entry.empty()) {
        UniqueFd entry(::openat(at.fd, at.entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat est{};
        if (entry && ::fstat(entry.get(), &est) == 0 && !S_ISLNK(est.st_mode) &&
            (S_ISDIR(est.st_mode) || ::faccessat(at.fd, ".", W_OK | X_OK, AT_EACCESS) == 0))
            if (std::optional<Refusal> about_entry = refusal_at(Place{entry.get(), at.shown / at.entry}, within))
                return about_entry;
    }
    const std::string me = std::to_string(::geteuid());
    if (is_users_own(st.st_uid)) {
        if (st.st_mode & S_IWUSR) return std::nullopt;
        return Refusal{.what = Refusal::What::yours_shut,
                       .place = named(at),
                       .owner = st.st_uid,
                       .remedies = {{"open it", {"chmod", "u+w", operand(at)}}}};
    }
    // Judged by the entry refused; the command covers the tree around it
    // where that is one owner's, since what one run made is refused alike.
    const Place* fix = &at;
    bool tree = S_ISDIR(st.st_mode);
    struct stat outer{};
    if (within && within->fd >= 0 && ::fstat(within->fd, &outer) == 0 && outer.st_uid == st.st_uid &&
        !holds_home(within->shown)) {
        fix = within;
        tree = S_ISDIR(outer.st_mode);
    }
    Refusal refusal{.what = Refusal::What::theirs, .place = named(at), .owner = st.st_uid};
    // A home is no tree to give away: the user works there as its owner,
    // or in a home of their own.
    if (holds_home(fix->shown)) {
        refusal.remedies = {{st.st_uid == 0 ? "run this as root" : "run this as that user"},
                            {"set HOME to a directory of yours"}};
        return refusal;
    }
    Command chown = {"sudo", "chown"};
    if (tree) chown.push_back("-R");
    chown.insert(chown.end(), {me, operand(*fix)});
    if (st.st_uid == 0) {
        refusal.remedies = {{"make it yours", std::move(chown)}, {"run this as root"}};
        return refusal;
    }
    if (in_users_groups(st.st_gid) && !(st.st_mode & S_IWGRP)) {
        refusal.what = Refusal::What::shut_to_group;
        Command chmod = {"chmod"};
        if (tree) chmod.push_back("-R");
        chmod.insert(chmod.end(), {"g+w", operand(*fix)});
        refusal.remedies = {{"ask them to open it", std::move(chmod), "and to work there under umask 002"}};
        return refusal;
    }
    refusal.remedies = {{"run this as that user"}, {"have it given to you", std::move(chown)}};
    return refusal;
}

Refusal covering(Refusal refusal, const std::vector<Place>& others) {
    for (const Place& other : others) {
        std::optional<Refusal> there = refusal_at(other);
        if (!there || there->what != refusal.what || there->owner != refusal.owner ||
            there->remedies.size() != refusal.remedies.size())
            continue;
        bool covered = false;
        for (std::size_t i = 0; i < refusal.remedies.size(); ++i) {
            Command& words = refusal.remedies[i].command;
            const Command& alike = there->remedies[i].command;
            // The same command but for the path it ends with, which none of
            // the paths it names yet holds.
            if (alike.empty() || words.size() < alike.size() ||
                !std::equal(alike.begin(), alike.end() - 1, words.begin()))
                continue;
            const std::filesystem::path path = alike.back();
            const bool held = std::any_of(words.begin() + static_cast<std::ptrdiff_t>(alike.size()) - 1, words.end(),
                                          [&](const std::string& named) { return holds(named, path); });
            if (!held) words.push_back(path);
            covered = covered || !held;
        }
        if (covered) refusal.also.push_back(other.shown);
    }
    return refusal;
}

std::string whose_and_what_to_do(const Place& at, const Place* within) {
    std::optional<Refusal> refusal = refusal_at(at, within);
    return refusal ? told(*refusal) : std::string();
}

std::string unfollowed_link(uid_t owner, const std::filesystem::path& shown) {
    return told(link_refusal(owner, shown));
}

namespace {

Error with_advice(std::string message, int errnum, const Place& at, const Place* within) {
    if (errnum == EACCES || errnum == EPERM)
        if (std::optional<Refusal> refusal = refusal_at(at, within)) return refused(std::move(message), *refusal);
    return Error(std::move(message));
}

}  // namespace

Error place_error(int errnum, const Place& at, const Place* within) {
    const std::filesystem::path shown = at.entry.empty() ? at.shown : at.shown / at.entry;
    return with_advice(fmt::format("{}: {}", shown.native(), os_error(errnum)), errnum, at, within);
}

Error place_error(const Resolved& found, const Place& at, const Place* within) {
    if (found.link_owner) return refused(link_refusal(*found.link_owner, at.shown / found.stopped));
    return place_error(found.error, at, within);
}

Error refusal_error(int errnum, const Place& at, const Place* within) {
    return with_advice(os_error(errnum), errnum, at, within);
}

}  // namespace orik
