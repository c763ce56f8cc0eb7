#pragma once
// Whether another user can change which entry a name in a directory holds:
// they can where the directory is theirs, or where they may write in it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orik {

// The open directory `dir` belongs to the user running (the effective user)
// or to root, and no one else may write in it: no other user can make,
// rename or remove an entry of it. Write for the group counts as the user's
// own where the group is the user's private one (users_private_group).
bool closed_to_others(int dir);

// The same, or others may write in it only under the sticky bit: no other
// user can rename or remove an entry of it that this user owns.
bool keeps_users_entries(int dir);

// Whether the group `gid` is the user's own: the user running is in it, by
// its account's primary group or as a listed member, and no other account
// is, either way. A group with no entry, or a user with none, is taken as
// shared: nothing tells who else may be in it. Looked up once a group per
// process.
bool users_private_group(gid_t gid);

// What would let another user put something else in place of what `found`
// (an O_PATH descriptor too) holds, or change a directory's entries, as
// OpenSSH's StrictModes judges a file: it, or a directory above it up to
// "/", belonging to them, it being a file or directory others may write, or
// a directory above it that others may rename its entries in. Said as "{path}
// belongs to {owner}" or "{path} may be written by other users (mode
// {octal})", the path as the kernel names it (or why no path could be
// judged); nothing where no one but the user running and root could.
std::optional<std::string> open_to_others(int found);

// The path the kernel names `found` by, where open_to_others finds nothing:
// a name for it that only the user running and root could make lead
// elsewhere, fit to hand to a program that opens it again.
std::optional<std::filesystem::path> path_closed_to_others(int found);

}  // namespace orik
