#pragma once
// Reaching a path from a directory held open the way the user's own links
// lead. Each name is opened from the directory before it, through no link;
// a symbolic link the user running owns is then read and followed as the
// kernel would follow it, and one another user owns is never gone through
// (the kernel's protected-links rule, applied whatever the machine's
// setting): it fails with EACCES, as the kernel fails it. Whatever anyone
// renames on the way meanwhile, what is reached is what was judged.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/unique_fd.hpp"

namespace orik {

// Whether an entry belongs to the user running (the effective user): the
// only owner whose links are followed.
bool owned_by_user(const struct stat& st);

// Whether a link at the last name of a path is followed or taken as it is.
enum class LastLink : bool { followed, kept };

// An O_PATH descriptor of what `path` names from the open directory `dir`
// (a leading "/" is read as relative to `dir`: a name from a manifest stays
// below it; "." and ".." mean what they always mean). A link's absolute
// target starts from "/"; at most 40 links are followed. None, with errno
// set, when it cannot be reached.
UniqueFd reach_below(int dir, std::string_view path, LastLink last = LastLink::followed);

// What reach_below reaches, open with `flags` (O_CLOEXEC is added): one
// openat2 call where no link stands on the way.
UniqueFd open_reached(int dir, std::string_view path, int flags);

// Whether the directory open as `dir` is `root` or lies below it, found by
// going up from it through "..".
bool lies_within(int dir, int root);

// Where a whole file at `path` below the open directory `dir` is put: the
// directory that holds it, open, and its name there. The directories on the
// way are reached as reach_below reaches them. A link of the user's at the
// last name is followed to the name it gives (where nothing may stand yet)
// unless `last` keeps it; a link another user laid there stays, and the new
// file replaces it. None, with errno set, when the way cannot be gone.
struct FilePlace {
    UniqueFd dir;
    std::string name;
};
std::optional<FilePlace> place_below(int dir, std::string_view path, LastLink last);

// Replaces `name` in the open directory `dir` whole: the bytes go to a fresh
// temporary file beside it (flushed to disk first with `sync`), renamed over
// the name once complete, so a reader sees the old file or the new one. A
// link at the name is replaced, never written through; a regular file there
// gives the new one its permission bits, unless `mode` sets them. Fails with
// the bare system error, leaving the name as it was.
void replace_file_in(int dir, const std::string& name, std::string_view bytes, std::optional<unsigned> mode = {},
                     bool sync = true);

// Replaces the file at `path` below the open directory `dir` whole, put as
// place_below puts it: a link of the user's at the name stays a link (a
// dotfiles checkout) and the file it names is rewritten, keeping its
// permission bits unless `mode` sets them; a link another user laid there
// is replaced. Fails with the bare system error.
void write_through_own_link(int dir, std::string_view path, std::string_view bytes,
                            std::optional<unsigned> mode = {});

}  // namespace orik
