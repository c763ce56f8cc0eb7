#pragma once
// Whether another user can change which entry a name in a directory holds:
// they can where the directory is theirs, or where they may write in it.
#include <sys/types.h>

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

}  // namespace orik
