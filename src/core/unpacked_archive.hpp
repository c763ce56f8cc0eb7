#pragma once
// Judging what an archive program wrote into a directory of its own, before
// any of it is put where the user asked: whatever the archive's headers say,
// only what stands on disk counts.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/private_dir.hpp"

namespace orik::core {

// Follows links below a root as the system would, to tell whether one leads
// out of it. One judge per tree: it bounds the work that tree's links can
// cause, however they are chained.
class LinkJudge {
public:
    // `root` is an open directory; it must outlive the judge.
    explicit LinkJudge(int root);

    // Why the link at `path` below the root, whose target is `target`, leads
    // out of the root, or nothing when it stays inside. It leads out when its
    // target or that of a link met on the way is absolute, climbs above the
    // root, climbs back out of a name that is no directory there (what stands
    // at that name later would decide where it goes), or when its chain of
    // links does not end. The directories of `path` must be real ones; when
    // one is a link or none, that is the reason given ("docs is a link").
    std::optional<std::string> leads_out(const std::string& path, const std::string& target);

private:
    int root_;
    std::size_t steps_left_;
};

// One entry of the judged tree; `target` is a link's.
struct UnpackedEntry {
    std::string path;
    EntryKind kind = EntryKind::other;
    std::string target = {};
};

// Everything `archive` left in `dir`, each directory before what it holds,
// when nothing there leads out. Fails when a link leads out of `dir` or an
// entry is neither a regular file, a directory nor a link (a named pipe, a
// device, a socket):
//   "refusing to extract <archive>: it holds links that lead outside the directory:\n  link <path> -> <target>: <why>..."
//   "refusing to extract <archive>: it holds entries that are neither files, directories nor links:\n  <path>: <kind>..."
// (both parts when there are both, at most five problems each, names and
// targets as JSON strings).
std::vector<UnpackedEntry> judge_unpacked(const PrivateDir& dir, const std::string& archive);

}  // namespace orik::core
