#pragma once
// Whether another user can change which entry a path names: they can where
// the entry or a directory above it is theirs, or where they may write in it
// (as ownership judges each).
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "access/refusal.hpp"

namespace orik {

// Why another user could change the entry `st` describes, shown at `where`,
// as a refusal states it: it is theirs (neither the user's nor root's), or
// others may write it, "(mode {octal})". The caller has judged that one of
// them holds (others_may_write); the remedy is the caller's to give.
Refusal open_refusal(const std::filesystem::path& where, const struct stat& st);
// The same for the file or directory open as `fd`, saying who else may
// write it and through what ("its ACL's entry u:2001:rwx lets bob (uid
// 2001) write it"), with the remedy that takes that away where its owner,
// the user running, may (see others_write).
Refusal open_refusal(const std::filesystem::path& where, const struct stat& st, int fd);

// What would let another user put something else in place of what `found`
// (an O_PATH descriptor too) holds, or change a directory's entries, as
// OpenSSH's StrictModes judges a file: it, or a directory above it up to
// "/", belonging to them, it being a file or directory others may write, or
// a directory above it that others may rename its entries in (see
// others_may_write: an ACL counts). Said as "{path} belongs to {owner}" or
// "{path} may be written by other users (mode {octal})", the path as the
// kernel names it (or why no path could be judged); nothing where no one but
// the user running and root could.
std::optional<std::string> open_to_others(int found);

// What would let another user change the file at the absolute path `path`
// (as the kernel names it), or which file that path names: the same
// judgement, made down from "/", name by name. Below a directory the user
// running may not search that no one but its owner (root, or the user)
// may search either, no one else reaches anything: nothing is told there.
// [path call]
std::optional<std::string> path_open_to_others(const std::filesystem::path& path);

// The path the kernel names `found` by, where open_to_others finds nothing:
// a name for it that only the user running and root could make lead
// elsewhere, fit to hand to a program that opens it again.
std::optional<std::filesystem::path> path_closed_to_others(int found);

}  // namespace orik
