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
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik {

std::string command_path(const Place& at) {
    std::optional<std::string> named = link_target(AT_FDCWD, fmt::format("/proc/self/fd/{}", at.fd));
    struct stat st{};
    // A place removed meanwhile is named "... (deleted)".
    if (!named || !named->starts_with('/') || ::fstat(at.fd, &st) != 0 || st.st_nlink == 0) return at.shown.native();
    return *named;
}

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

// The place as a refusal names it: as it was shown, but the working
// directory (shown as "" or ".") by the path the command advised names, so
// that the fact and the command name one place.
std::filesystem::path named(const Place& at) {
    if (!at.shown.empty() && at.shown != ".") return at.shown;
    std::string path = command_path(at);
    return path.empty() ? std::filesystem::path(".") : std::filesystem::path(path);
}

}  // namespace

namespace {

// Whether the directory holding `fix` is the user's own: `parent` where the
// caller knows it, else the one the path shown names (their own home, where
// their link at ~/.claude leads into someone's tree), else its "..". What
// lies there is theirs to have given to them: they put it, or their link to
// it, there.
bool below_users_own(const Place& fix, int parent) {
    UniqueFd up;
    if (parent < 0) {
        const std::filesystem::path above = plain_dir(fix.shown).parent_path();
        if (!above.empty()) up.reset(::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up) up.reset(::openat(fix.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        parent = up.get();
    }
    struct stat st{};
    return parent >= 0 && ::fstat(parent, &st) == 0 && is_users_own(st);
}

// "HOME ({home}) is not yours", where `shown` lies below a HOME that is
// another user's (`sudo -u` keeping the caller's): nothing elsewhere.
std::optional<std::string> below_others_home(const std::filesystem::path& shown) {
    std::optional<std::filesystem::path> home = home_dir();
    if (!home || !holds(*home, shown)) return std::nullopt;
    struct stat st{};
    if (::stat(home->c_str(), &st) != 0 || is_users_own(st)) return std::nullopt;
    return fmt::format("HOME ({}) is not yours", escape_bytes(home->native()));
}

std::optional<Refusal> judged(const Place& at, const Place* within, int parent) {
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
            if (std::optional<Refusal> about_entry = judged(Place{entry.get(), at.shown / at.entry}, within, at.fd))
                return about_entry;
    }
    if (is_users_own(st.st_uid)) {
        if (st.st_mode & S_IWUSR) return std::nullopt;
        return Refusal{.what = Refusal::What::yours_shut,
                       .place = named(at),
                       .owner = st.st_uid,
                       .remedies = {remedy::open_yours(command_path(at))}};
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
        refusal.remedies = {st.st_uid == 0 ? remedy::run_as_root() : remedy::run_as_them(), remedy::own_home()};
        return refusal;
    }
    const std::string path = command_path(*fix);
    if (st.st_uid == 0) {
        refusal.remedies = {remedy::make_yours(path, tree), remedy::run_as_root()};
        return refusal;
    }
    // Another user's: handed over, their own runs would be refused there
    // from then on. Its owner shares it (with a group the user is in, or
    // through the ACL that names the user already), or the user works in it
    // as them; only what lies in a directory of the user's own, which they
    // could move away anyway, is theirs to take. Under a HOME that is not
    // theirs (`sudo -u` keeping the caller's), the place was never the
    // user's choice: a home of their own is.
    if (std::optional<std::string> home = below_others_home(fix->shown)) {
        refusal.because = *home;
        refusal.remedies = {remedy::own_home(), remedy::run_as_them()};
        return refusal;
    }
    if (std::optional<MaskedWrite> masked = masked_write(at.fd, st)) {
        refusal.because =
            fmt::format("the mask of its ACL ({}) hides the write its entry {} gives you", masked->mask, masked->entry);
        refusal.because_of_all = "the masks of their ACLs hide the write their entries give you";
        // Only the entry whose mask hides the write: around it may stand
        // entries of the user's own, made since, whose ACL its owner may
        // not change.
        refusal.remedies = {remedy::widen_mask(command_path(at), S_ISDIR(st.st_mode))};
        return refusal;
    }
    if (in_users_groups(st.st_gid) && !(st.st_mode & S_IWGRP)) {
        refusal.what = Refusal::What::shut_to_group;
        refusal.remedies = {remedy::open_to_group(path, tree)};
        return refusal;
    }
    if (below_users_own(*fix, fix == &at ? parent : -1)) {
        refusal.remedies = {remedy::run_as_them(), remedy::make_yours(path, tree)};
        return refusal;
    }
    refusal.remedies = {remedy::run_as_them(), remedy::share_with_you(path, tree)};
    return refusal;
}

// The command of `remedy` without the places it acts on and without its
// "-R", and whether it had "-R".
std::pair<Command, bool> head_of(const Remedy& remedy) {
    Command head(remedy.command.begin(), remedy.command.end() - static_cast<std::ptrdiff_t>(remedy.paths));
    const auto r = std::find(head.begin(), head.end(), "-R");
    const bool recursive = r != head.end();
    if (recursive) head.erase(r);
    return {std::move(head), recursive};
}

// `into` made to cover the places `other` acts on too, where the two are
// the same command but for those (and "-R", which one for a tree needs):
// whether it does now.
bool merged(Remedy& into, const Remedy& other) {
    if (into.paths == 0 || other.paths == 0 || into.says != other.says || into.after != other.after) return false;
    const auto [head, recursive] = head_of(into);
    const auto [other_head, other_recursive] = head_of(other);
    if (head != other_head) return false;
    Command command(into.command.begin(), into.command.end() - static_cast<std::ptrdiff_t>(into.paths));
    std::vector<std::string> paths(into.command.end() - static_cast<std::ptrdiff_t>(into.paths), into.command.end());
    for (auto path = other.command.end() - static_cast<std::ptrdiff_t>(other.paths); path != other.command.end();
         ++path)
        if (std::none_of(paths.begin(), paths.end(), [&](const std::string& named) { return holds(named, *path); }))
            paths.push_back(*path);
    if (paths.size() == into.paths) return true;
    // "-R" after the program's words, where every such command has it
    // ("chmod -R", "setfacl -R", "sudo chown -R").
    if (other_recursive && !recursive) command.insert(command.begin() + (command.front() == "sudo" ? 2 : 1), "-R");
    command.insert(command.end(), paths.begin(), paths.end());
    into.command = std::move(command);
    into.paths = paths.size();
    return true;
}

}  // namespace

std::optional<Refusal> refusal_at(const Place& at, const Place* within) { return judged(at, within, -1); }

std::optional<std::string> under_others_home(const std::filesystem::path& shown) { return below_others_home(shown); }

Refusal covering(Refusal refusal, const std::vector<Refusal>& others) {
    for (const Refusal& there : others) {
        const bool because_alike =
            there.because == refusal.because ||
            (!refusal.because_of_all.empty() && there.because_of_all == refusal.because_of_all);
        if (there.what != refusal.what || there.owner != refusal.owner || !because_alike ||
            there.remedies.size() != refusal.remedies.size())
            continue;
        std::vector<Remedy> remedies = refusal.remedies;
        bool alike = true;
        for (std::size_t i = 0; alike && i < remedies.size(); ++i)
            alike = remedies[i].paths == 0 ? remedies[i].says == there.remedies[i].says
                                           : merged(remedies[i], there.remedies[i]);
        if (!alike) continue;
        // Named where a command now covers it too, or where no command
        // covers anything and the words alone do (two links on the way to
        // two places), unless a place named holds it.
        const bool named =
            remedies != refusal.remedies ||
            (std::none_of(remedies.begin(), remedies.end(), [](const Remedy& r) { return r.paths != 0; }) &&
             !holds(refusal.place, there.place) &&
             std::none_of(refusal.also.begin(), refusal.also.end(),
                          [&](const std::filesystem::path& also) { return holds(also, there.place); }));
        refusal.remedies = std::move(remedies);
        if (there.because != refusal.because) refusal.because = refusal.because_of_all;
        if (named && there.place != refusal.place &&
            std::find(refusal.also.begin(), refusal.also.end(), there.place) == refusal.also.end())
            refusal.also.push_back(there.place);
    }
    return refusal;
}

Refusal covering(Refusal refusal, const std::vector<Place>& others) {
    std::vector<Refusal> there;
    for (const Place& other : others)
        if (std::optional<Refusal> judged = refusal_at(other)) {
            judged->place = other.shown;
            there.push_back(std::move(*judged));
        }
    return covering(std::move(refusal), there);
}

Refusal link_refusal(uid_t owner, const std::filesystem::path& shown, int dir) {
    Refusal refusal{.what = Refusal::What::their_link, .place = shown, .owner = owner};
    // A trailing "/" would have a command go through the link to what it
    // leads to.
    const std::filesystem::path link = plain_dir(shown);
    struct stat st{};
    if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid == owner) {
        // In a directory of its owner's: theirs, leading where they keep
        // their things (their dotfiles, a home mounted for them).
        refusal.remedies = {remedy::run_as_them()};
        if (below_others_home(link)) refusal.remedies.push_back(remedy::own_home());
        return refusal;
    }
    // Laid where others may write: where it leads is the choice of
    // whoever laid it. Named by the path the kernel gives its directory.
    std::string at = link.native();
    if (const std::string in = command_path(Place{dir, {}}); in.starts_with('/'))
        at = (std::filesystem::path(in) / link.filename()).native();
    const bool may_remove = ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0 &&
                            ((st.st_mode & S_ISVTX) == 0 || is_users_own(st) || ::geteuid() == 0);
    refusal.remedies = {may_remove ? remedy::remove_link(at) : remedy::have_them_remove(at), remedy::another_place()};
    return refusal;
}

std::string unfollowed_link(uid_t owner, const std::filesystem::path& shown, int dir) {
    return told_in_warning(link_refusal(owner, shown, dir));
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
    if (found.link_owner)
        return refused(link_refusal(*found.link_owner, at.shown / found.stopped, found.link_dir.get()));
    return place_error(found.error, at, within);
}

Error refusal_error(int errnum, const Place& at, const Place* within) {
    return with_advice(os_error(errnum), errnum, at, within);
}

}  // namespace orik
