#pragma once
// Which file an entry is, as a record a run writes for a later run holds it.
#include <optional>
#include <string>

namespace orik {

// The identity of the entry `name` of the open directory `dir` (`dir` itself
// when `name` is empty), a link itself and not what it leads to: its device
// and inode, and its birth time where the file system keeps one, since a
// file made after another was removed may be given the same inode. Nothing
// where it cannot be looked at.
std::optional<std::string> entry_identity(int dir, const std::string& name);

}  // namespace orik
