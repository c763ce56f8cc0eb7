#pragma once
// Who an entry belongs to, as a refusal or a warning names them: the user
// who meets one must be able to tell whose it is and whom to ask.
#include <sys/types.h>

#include <optional>
#include <string>

namespace orik {

// "alice (uid 1000)" for an account, "root", or "uid 2001" where no account
// has the id (a container's bind mount, say). Names that are not UTF-8 or
// hold controls are shown as the id alone.
std::string user_name(uid_t uid);

// "staff (gid 50)" for a group with an entry, or "gid 3000" where none has
// the id; a name that is not UTF-8 or holds controls as the id alone.
std::string group_name(gid_t gid);

// The home directory of the account `uid`, where it has an entry.
std::optional<std::string> account_home(uid_t uid);

// Whether `uid` is the user running (the effective user): an entry of
// theirs needs no owner named.
bool is_users_own(uid_t uid);

}  // namespace orik
