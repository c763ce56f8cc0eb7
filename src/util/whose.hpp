#pragma once
// Who an entry belongs to, as a refusal or a warning names them: the user
// who meets one must be able to tell whose it is and whom to ask.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace orik {

// "alice (uid 1000)" for an account, "root", or "uid 2001" where no account
// has the id (a container's bind mount, say). Names that are not UTF-8 or
// hold controls are shown as the id alone.
std::string user_name(uid_t uid);

// Whether `uid` is the user running (the effective user): an entry of
// theirs needs no owner named.
bool is_users_own(uid_t uid);

// What a refusal adds about the directory `st` describes, at `place`, where
// the user may not write: whose it is and what to do, as "; <place> belongs
// to root: make it yours again with `sudo chown -R <uid> <place>`" (another
// user's: run as that user, or that), or "; <place> is yours but not
// writable: `chmod u+w <place>`"; nothing when neither explains it.
std::string place_advice(const std::filesystem::path& place, const struct stat& st);
// The same for the directory `name` of the open directory `dir` (`dir`
// itself when `name` is empty), at `shown`, only when the user running may
// not write in it; nothing when they may, or it is no directory: a write
// that failed there failed for another reason.
std::string refusal_advice(int dir, const std::string& name, const std::filesystem::path& shown);

}  // namespace orik
