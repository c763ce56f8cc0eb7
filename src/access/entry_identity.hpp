#pragma once
// Which file an entry is, as a record a run writes for a later run holds it.
#include <optional>
#include <string>
#include <string_view>

namespace orik {

// The identity of the entry `name` of the open directory `dir` (`dir` itself
// when `name` is empty), a link itself and not what it leads to: its device
// and inode, and a witness that tells it from a file made later with the
// same inode after it was removed: its birth time where the file system
// keeps one; else, for a directory or a regular file, the inode's
// generation, which the file system gives each file anew where it keeps
// one; for a link, where it leads (a link made since that leads to the same
// place is as good as the one that was there). Nothing where it cannot be
// looked at.
std::optional<std::string> entry_identity(int dir, const std::string& name);

// Whether `identity` (of entry_identity) holds such a witness: without one,
// another entry may be given the same identity.
bool identity_tells(std::string_view identity);

}  // namespace orik
