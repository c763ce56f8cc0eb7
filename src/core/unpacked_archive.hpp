#pragma once
// Judging what an archive program wrote into a directory of its own, before
// any of it is put where the user asked: whatever the archive's headers say,
// only what stands on disk counts.
#include <string>
#include <vector>

#include "access/private_dir.hpp"
#include "core/link_judge.hpp"

namespace orik::core {

// Everything `archive` left in `dir`, each directory before what it holds,
// when nothing there leads out. Fails when a link leads out of `dir` in the
// archive's own tree, whatever stands at the names it lacks (its target is
// absolute, climbs above the top, or its chain does not end: a way past a
// name the archive lacks is judged later, in the directory the archive goes
// to), or an entry is neither a regular file, a directory nor a link (a
// named pipe, a device, a socket):
//   "refusing to extract <archive>: it holds links that lead outside the directory:\n  link <path> -> <target>: <why>..."
//   "refusing to extract <archive>: it holds entries that are neither files, directories nor links:\n  <path>: <kind>..."
// (both parts when there are both, at most five problems each, names and
// targets as JSON strings).
std::vector<UnpackedEntry> judge_unpacked(const PrivateDir& dir, const std::string& archive);

}  // namespace orik::core
