#pragma once
// A system call refused on a place, told so that the user can act on it from
// the message alone, as every refusal on a machine shared with other users
// must be: the place's path, whose it is when it is not the user's, and what
// to do about it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>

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

// What keeps the user running from changing the entry `at` (a directory to
// make entries in, or a file to write) and what to do about it, as one
// sentence: "/p belongs to root: make it yours with `sudo chown -R 2000 /p`,
// or run this as root". The advised command covers `within` in place of
// `at` where given and in the same hands as `at` (a tree of one owner is
// set right at once). Where `at` names an entry in the place, that entry
// is told first when it explains the refusal. Empty where nothing explains
// it (all is the user's own and open to them, or the user is root).
std::string whose_and_what_to_do(const Place& at, const Place* within = nullptr);

// How a message tells the link at `shown` that is not gone through because
// another user, `owner`, laid it (see users_or_roots): "{shown} is a link
// owned by bob (uid 2001), and no link of another user's is followed: run
// this as that user, or make the link yours with `sudo chown -h 2000
// {shown}`".
std::string unfollowed_link(uid_t owner, const std::filesystem::path& shown);

// "{at.shown}/{at.entry}: {os error}", followed, where the system refused
// permission (EACCES, EPERM), by whose_and_what_to_do of the place.
Error place_error(int errnum, const Place& at, const Place* within = nullptr);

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
