#pragma once
// A system call refused on a place, told so that the user can act on it from
// the message alone, as every refusal on a machine shared with other users
// must be: the place's path, whose it is when it is not the user's, and what
// to do about it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/refusal.hpp"
#include "access/resolve_below.hpp"
#include "util/error.hpp"

namespace orik {

// A place as a message names it: open as `fd` (an O_PATH descriptor will
// do; -1 when it could not be opened), shown as `shown`; and the name in it
// that a call was about (a file to write, a directory to make), when the
// call was not about the place itself.
struct Place {
    int fd = -1;
    std::filesystem::path shown;
    std::string entry = {};
};

// The path a command given the place `at` is to name: the place as the
// kernel names it, where it can, else as shown. A link at its last name is
// then named by the directory it leads to: `chown -R` changes a link on its
// command line and nothing behind it, and the same advice would come back
// for ever; and a relative path means nothing to another user's shell.
std::string command_path(const Place& at);

// What keeps the user running from changing the entry `at` (a directory to
// make entries in, or a file to write) and what to do about it: "/p belongs
// to root: make it yours with `sudo chown -R 2000 /p`, or run this as
// root". The advised command covers `within` in place of `at` where given
// and in the same hands as `at` (a tree of one owner is set right at once),
// and names what a link there leads to. Where `at` names an entry in the
// place, that entry is told first when it explains the refusal. Nothing
// where nothing explains it (all is the user's own and open to them, or the
// user is root).
std::optional<Refusal> refusal_at(const Place& at, const Place* within = nullptr);

// `refusal` with its commands covering also each of `others` (the places a
// run writes in beside the one refused) that refuses the user alike: the
// same fact of the same owner, and the same command but for the places it
// acts on. One round of advice then gives back all the run would meet (the
// prefix and the skills directory that root's run with HOME kept made
// root's; a team mate's lock, cache and owner directory in a team prefix).
Refusal covering(Refusal refusal, const std::vector<Place>& others);
// The same for refusals already judged (refusal_at), as one: the first,
// its commands covering each of the rest that it can.
Refusal covering(Refusal refusal, const std::vector<Refusal>& others);

// The link at `shown`, in the open directory `dir` (an O_PATH descriptor
// will do; -1 where it is not known), that is not gone through because
// another user, `owner`, laid it (see users_or_roots). It is never to be
// adopted: its owner chose where it leads. In a directory of its owner's
// it is theirs to use (run as that user; where it lies below a HOME that
// is not the reader's, set HOME to a home of theirs); laid anywhere else,
// the reader removes it where they may, else has its owner remove it, or
// names a place of their own.
Refusal link_refusal(uid_t owner, const std::filesystem::path& shown, int dir);

// How a warning tells the link at `shown` in `dir` that is not gone
// through because another user, `owner`, laid it:
// told_in_warning(link_refusal(owner, shown, dir)).
std::string unfollowed_link(uid_t owner, const std::filesystem::path& shown, int dir);

// "{at.shown}/{at.entry}: {os error}", followed, where the system refused
// permission (EACCES, EPERM), by the refusal_at of the place, which the
// failure carries (see refused).
Error place_error(int errnum, const Place& at, const Place* within = nullptr);

// Why `found`, the resolution of `at.entry` below the place `at` (its `fd`
// the root), reached nothing: another user's link it did not go through
// as that link, with its owner and what to do (link_refusal), anything
// else as place_error of the error that stopped it.
Error place_error(const Resolved& found, const Place& at, const Place* within = nullptr);

// The same without the path, for a step whose context names it already
// ("writing key pin /p/.cache/registry-keys.json: Permission denied ...").
Error refusal_error(int errnum, const Place& at, const Place* within = nullptr);

// Whether `e` is a bare system error (an Error::system that no context has
// been added to): the failure of a call that a caller who knows the place
// it was made on has yet to name. Every other failure names what it is
// about.
inline bool bare_system_error(const Error& e) { return e.system_errno() != 0 && e.chain().size() == 1; }

// Runs `body`; a bare system error leaving it becomes the place_error of
// `at`, or with `named` its refusal_error. Every other failure leaves as it
// is.
template <class F>
decltype(auto) on_place(const Place& at, F&& body, const Place* within = nullptr, bool named = false) {
    try {
        return std::forward<F>(body)();
    } catch (const Error& e) {
        if (!bare_system_error(e)) throw;
        throw named ? refusal_error(e.system_errno(), at, within) : place_error(e.system_errno(), at, within);
    }
}

}  // namespace orik
