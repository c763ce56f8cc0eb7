#pragma once
// Whether another user can change which entry a name in a directory holds:
// they can where the directory is theirs, or where they may write in it.
namespace orik {

// The open directory `dir` belongs to the user running (the effective user)
// or to root, and no one else may write in it: no other user can make,
// rename or remove an entry of it.
bool closed_to_others(int dir);

// The same, or others may write in it only under the sticky bit: no other
// user can rename or remove an entry of it that this user owns.
bool keeps_users_entries(int dir);

}  // namespace orik
