#pragma once
// The one way to what a relative path names below a held directory: each
// link met on the way is judged by one rule, and what is reached is what
// was judged, whatever anyone renames meanwhile. One openat2 call (with
// RESOLVE_BENEATH where the rule keeps the way below the root) where the
// kernel allows it, else one name at a time from the directory before it,
// through no link that the rule refuses; both give the same answer, so a
// caller never depends on the kernel it runs on.
#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/unique_fd.hpp"

namespace orik {

// As many links as the kernel goes through on one path.
inline constexpr int kMostLinks = 40;

// Which links met on the way are gone through.
enum class Links : std::uint8_t {
    // None: a link refuses the way (ELOOP).
    none,
    // Those the user running or root owns, wherever they lead (an absolute
    // target from "/"): the user's dotfiles, a development link, /dev/stdin.
    // Another user's link refuses the way (EACCES), and the result names its
    // owner. Nor is the way held below the root: ".." goes up as it always
    // does, and an absolute path is read from "/".
    users_or_roots,
    // Those that stay below the root, as any name does: a link leading out
    // of it (an absolute target, a ".." above it), or a path that does, is
    // refused (EXDEV).
    beneath,
};

// What becomes of a link at the path's last name.
enum class AtLast : bool {
    // Gone through as the rule says, as one on the way is.
    followed,
    // Taken as it is: the link itself for an O_PATH open, ELOOP for any
    // other (O_NOFOLLOW). A trailing "/" or "." makes the name a directory
    // to reach, and the link is followed.
    kept,
};

// Which missing names are made, each a directory made through its parent's
// descriptor (the bits 0777 less the umask) and opened through no link at
// its name: another user's directory found where one was made is refused
// (EEXIST), since what is written in it would be theirs to read and move.
// One made in a home another user owns is given to them (give_made).
enum class Make : std::uint8_t {
    nothing,
    // The directories on the way to the last name.
    way,
    // Those and the last name itself, as a directory.
    all,
    // The same where every name was found missing before: whatever stands
    // at one now was laid meanwhile, and is gone into only when it is a
    // directory of the user's own (EEXIST otherwise).
    all_missing,
};

// Whose directories below the root are gone into, found or made.
enum class Dirs : bool {
    // Anyone's.
    anyones,
    // Only those of the user running, of root, or of whoever owns the root
    // (the home's owner, to root running with HOME kept): what is written in
    // another user's directory is theirs to read, move and change. One of
    // the path's own names that is another user's directory refuses the way
    // (EACCES), the last name too, and the result names its owner; a
    // directory a link of the user's leads to is where they chose.
    held_owners,
};

struct Resolve {
    Links links = Links::none;
    AtLast last = AtLast::followed;
    Make make = Make::nothing;
    Dirs dirs = Dirs::anyones;
    // How what is reached is opened (O_CLOEXEC added); O_PATH to look at it
    // without reading it. Never O_CREAT: a file is made by its own call.
    int flags = O_PATH;
    // Whether to give also the directory that the last name gone to stands
    // in, and that name, wherever the way reached it: for a file to be made
    // or replaced there, whatever stands at the name (see Resolved::parent).
    bool parent = false;
};

// What a resolution reached, or where and why it stopped.
struct Resolved {
    UniqueFd fd = UniqueFd();
    // The system error that stopped it (0 when `fd` holds what was reached).
    int error = 0;
    // The part of the path gone through when it stopped, up to and
    // including the name that stopped it ("docs/img" for a link at docs/img
    // that was not gone through, or for a target of it that was missing); a
    // trailing "/" or "." of the path is left out.
    std::string stopped = {};
    // The owner of the link that was not gone through, when the rule refused
    // one of the path's own names for being another user's, and the
    // directory holding it (O_PATH), for a refusal to say what to do there.
    std::optional<uid_t> link_owner = {};
    UniqueFd link_dir = UniqueFd();
    // The owner of the directory that was not gone into, when Dirs refused
    // one of the path's own names for being another user's.
    std::optional<uid_t> dir_owner = {};
    // With Resolve::parent, where the way reached the last name it had to go
    // to (the path's own, or the last of the target of a link followed at
    // it): the directory it stands in (an O_PATH descriptor) and the name,
    // whether the resolution then reached what stands there, found it
    // missing (ENOENT), or stopped at another user's link there that the
    // rule did not go through (EACCES, `last_link_owner` naming them). None
    // where it stopped on the way, and where the last name is no name of a
    // file ("", "..").
    UniqueFd parent = UniqueFd();
    std::string name = {};
    std::optional<uid_t> last_link_owner = {};
    // The directories made, as the parts of the path leading to each,
    // outermost first; a caller that places nothing after all may remove
    // them, innermost first.
    std::vector<std::string> made = {};

    explicit operator bool() const { return static_cast<bool>(fd); }
};

// What `path` names below the open directory `root` ("" and "." name the
// root itself), reached and opened as `how` says. Never fails otherwise:
// the result tells what stopped it.
Resolved resolve_below(int root, std::string_view path, const Resolve& how);

// The same, as a descriptor alone; none, with errno set, when it stopped.
UniqueFd resolve_fd(int root, std::string_view path, const Resolve& how);

// Where `r`, a resolution below the open directory `root` that stopped,
// stopped: the directory holding the name that stopped it, reached again as
// `how` reaches it but making nothing (none where it cannot be), its path
// below the root ("" for the root itself), and that name. For a message
// naming whose that directory is.
struct StopPoint {
    UniqueFd dir = UniqueFd();
    std::string below = {};
    std::string name = {};
};
StopPoint stop_point(int root, const Resolved& r, const Resolve& how);

// Whether the open directory `dir` is the open directory `root` or lies
// below it: the path the kernel names it by leads down from the one it
// names `root` by, and resolving that way from `root`, through no link,
// reaches `dir` itself. Asked by resolving down, never by climbing "..".
bool lies_within(int dir, int root);

// For tests: resolve by the walk alone, one name at a time, as on a kernel
// without openat2 (or whose openat2 a sandbox refuses).
void resolve_by_walk_alone(bool alone);

}  // namespace orik
