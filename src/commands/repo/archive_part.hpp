#pragma once
// The file a whole-repository archive streams into until it is complete, a
// MadeFile in the temporary directory: unnamed, or in a private directory
// tagged ARCHIVE_PART_TAG as "orik-wiki-archive-<pid>-<random>.part". A
// partial archive that cannot be put beside the output is kept under that
// name in the temporary directory, locked until the run that kept it ends,
// which tells a later run when it may take it back; the random part keeps
// anyone from laying something at the name first.
#include <string>
#include <string_view>

namespace orik::commands::repo {

inline constexpr std::string_view ARCHIVE_PART_TAG = "archive";

// The name this run's part takes.
std::string archive_part_name();

// Removes from the open temporary directory `dir` what this user's ended
// runs left there: their private directories of parts (a run killed outright
// leaves one where the file system makes no unnamed files), with all they
// hold, and the partial archives they kept. Only
// this user's regular files and directories go, found and removed through
// the directory without following a link; a live run's, another user's,
// whatever else stands at such a name and every other name stay.
void remove_ended_archive_parts(int dir);

}  // namespace orik::commands::repo
