#pragma once
// Going through links only where the user running or root owns them
// (users_or_roots; root's as /dev/stdin is): the kernel's protected-links
// rule, applied whatever the machine's setting and to every link on the way,
// not only to those in shared sticky directories. A link another user laid
// is never gone through; each name is opened from the directory before it
// through no link, so what is reached is what was judged, whatever anyone
// renames on the way meanwhile.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "access/resolve_below.hpp"
#include "access/unique_fd.hpp"

namespace orik {

// What `path` ("/"-separated names) leads to from the open directory `dir`,
// as an O_PATH descriptor: the entry itself, or where the user's own links
// lead. A leading "/" is read as relative to `dir`, so a name from a
// manifest stays below it; "." and ".." mean what they always mean. A link's
// target is gone through one name at a time from the directory holding the
// link (an absolute one from "/"), each further link on the way only when
// the user owns it too, at most 40 links in all. None, with errno set
// (EACCES where another user's link stands on the way), otherwise.
UniqueFd reach_through_own_links(int dir, std::string_view path, AtLast last = AtLast::followed);

// What an O_PATH descriptor holds, opened again with `flags` (O_CLOEXEC
// added) through its entry in /proc: the very file judged, never a name.
UniqueFd reopen(int path_fd, int flags);

// What reach_through_own_links reaches, opened with `flags` (O_CLOEXEC
// added): in one call where no link stands on the way.
UniqueFd open_through_own_links(int dir, std::string_view path, int flags);

// Where a file meant for `path` below the open directory `dir` is written:
// its directory, reached as reach_through_own_links reaches it, and its name
// there. A link of the user's at the name leads to the entry its target
// names (which may be missing), unless `last` keeps it; anything else
// standing there, another user's link too, is the place itself, and a file
// put there replaces it. None, with errno set, when the way cannot be gone.
struct FileSpot {
    UniqueFd dir;
    std::string name;
};
std::optional<FileSpot> spot_through_own_links(int dir, std::string_view path, AtLast last = AtLast::followed);

// The owner of the link at the last name of `path` below the open directory
// `dir` (reached as spot_through_own_links goes) when it is one that is not
// gone through: another user's. Nothing otherwise, for a link of the user's
// or root's and for anything else. With `holder`, the directory the link
// stands in is opened there too (O_PATH), for the refusal to say what to do
// (link_refusal).
std::optional<uid_t> unfollowed_link_owner(int dir, std::string_view path, UniqueFd* holder = nullptr);

// Replaces the file meant for `path` below the open directory `dir` whole,
// as replace_file_in does at the place spot_through_own_links gives: a link
// of the user's at the name (a dotfiles checkout) stays a link and the file
// it names is rewritten; another user's link is replaced, never written
// through. Fails with the bare system error.
void write_through_own_links(int dir, std::string_view path, std::string_view bytes,
                             std::optional<unsigned> mode = std::nullopt);

}  // namespace orik
