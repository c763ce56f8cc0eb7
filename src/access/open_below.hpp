#pragma once
// Opening directories to work in: one at the path a user gave, once, and one
// below another to look into it, following no link on the way (a link where
// a directory was expected is not gone through).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/resolve_below.hpp"
#include "access/unique_fd.hpp"
#include "util/error.hpp"

namespace orik {

// The directory at `dir` (the working directory for an empty path), open for
// reading; links on the way are the user's and are followed. None, with
// errno set, when it cannot be opened as a directory.
// [path call]
UniqueFd open_dir(const std::filesystem::path& dir);

// A directory opened once at the path a user gave, and that path as messages
// name it: everything in it is reached through `fd` from then on.
struct HeldDir {
    UniqueFd fd;
    std::filesystem::path path;
};
// open_dir of `dir`, failing with the bare system error.
// [path call]
HeldDir hold_dir(const std::filesystem::path& dir);
// The working directory itself, named by its absolute path; fails with the
// bare system error. A path call though it takes none: it opens ".".
// [path call]
HeldDir hold_working_dir();
// hold_dir of the system temporary directory: TMPDIR where it is set and
// not empty, else /tmp; never made where missing (a TMPDIR that names no
// directory is a mistake to tell, not a place to make).
// Fails with one message in every verb: "opening the temporary directory:
// TMPDIR=<value>: <os error>; set TMPDIR to a directory that exists, or
// unset it to use /tmp". A path call though it takes none: the environment
// names it.
// [path call]
HeldDir hold_temp_dir();

// A place the program derives below a directory the run was given: the home
// (or a directory a variable names, such as XDG_CONFIG_HOME) as named, the
// links on the way to it being the user's choice, and `below`
// ("/"-separated names, none of them "..") the program's own way on from
// there. Another user may own the home (HOME kept under sudo, a container's
// bind-mounted home) and lay links in it: each link on the way below is gone
// through only when the user running or root owns it (Links::users_or_roots),
// so that their own dotfiles links work and another user's lead nowhere.
struct BelowGiven {
    std::filesystem::path base;
    std::string below;
    // The whole path, as messages name it: the base alone where `below` is
    // empty.
    std::filesystem::path path() const { return below.empty() ? base : base / below; }
};

// What stands at `path`, looked at without being read (O_PATH), found as
// find_path finds a file the user named, except that every name below the
// base, the last one too, is judged as BelowGiven says. Where nothing can be
// reached there, the result says why (its link_owner and `stopped`, below
// the base, for another user's link), and errno is set.
// [path call]
Resolved find_below(const BelowGiven& path);

// Presets of resolve_below for the places most verbs reach.

// The real directory `name` in the open directory `dir`, as an O_PATH
// descriptor, through no link; none, with errno set (ELOOP for a link,
// ENOTDIR for a file), otherwise.
UniqueFd open_dir_in(int dir, const char* name);

// The same for the directory reached from `root` through `names`, outermost
// first, each of them a real directory.
UniqueFd open_dir_below(int root, const std::vector<const std::string*>& names);

// The directory `name` in the open directory `dir`, open for reading. A link
// at that name is gone through only when the user running or root owns it
// (one they laid themselves, such as a development link), and then wherever
// it leads; another user's link is not (ENOTDIR). None, with errno set,
// otherwise.
UniqueFd open_own_dir_in(int dir, const char* name);

// What open_own_dir_in reaches, or where and why it stopped (the owner of
// another user's link at the name among it), made first as `make` says.
Resolved find_own_dir_in(int dir, const char* name, Make make = Make::nothing);

// The directory `name` in the open directory `dir` as open_own_dir_in opens
// it, made first when nothing has that name (the bits 0777 less the umask;
// another user's directory found there in its place is refused, EEXIST).
// Fails with the bare system error.
UniqueFd make_dir_in(int dir, const char* name);

// What stands at `relative` below the open directory `root`, opened with
// `flags` (close-on-exec added): links on the way are gone through while
// they stay below `root`; one leading out of it (an absolute target, a ".."
// above it), or a path that does, fails with EXDEV. None, with errno set,
// when it cannot be opened.
UniqueFd open_beneath(int root, const std::string& relative, int flags);

// `path` split where find_path judges it: the path before its last name,
// and that name. A trailing "/" or "." is no name of its own ("docs/" and
// "docs/." split at "docs", and `directory` says one was there). No name,
// and the whole path as `dir`, for the empty path, ".", "a/.." or "/": the
// working directory and the directories on the way are the user's choice.
// Lexical: nothing is looked at.
struct LastName {
    std::filesystem::path dir;
    std::string name;
    bool directory = false;
};
LastName last_name_of(const std::filesystem::path& path);

// What stands at `path`, looked at without being read: an O_PATH
// descriptor, for a file or directory the user named. The directories on
// the way are the user's choice and are followed; a link at the last name
// only where the user running (or root) owns it, and then wherever it
// leads. A trailing "/" or "." is no name of its own: "docs/" is judged at
// "docs", and must be a directory. Where nothing can be reached there, the
// result says why (its link_owner for another user's link), and errno is
// set.
// [path call]
Resolved find_path(const std::filesystem::path& path);
// Why find_path found nothing at `path`, as a failure: another user's link
// at its last name as the link it is (link_refusal, with its owner and what
// to do), anything else as the system error.
Error find_path_failure(const std::filesystem::path& path, const Resolved& found);

// The nearest of the directory `dir` and those above it that can be looked
// at (O_PATH), with its path: where a lookup below it was refused, the one
// the user may not search, for a message naming whose it is. None when not
// even the top can be.
// [path call]
std::optional<HeldDir> nearest_reachable(const std::filesystem::path& dir);

}  // namespace orik
