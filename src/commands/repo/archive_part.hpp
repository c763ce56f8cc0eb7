#pragma once
// The file a whole-repository archive streams into until it is complete:
// "orik-wiki-archive-<pid>-<random>.part" in the temporary directory, where
// the process id tells a later run whether the one that wrote it has ended,
// and the random part keeps anyone from laying something at the name first.
#include <string>

namespace orik::commands::repo {

// The name this run's part takes in the temporary directory.
std::string archive_part_name();

// Removes from the open temporary directory `dir` the parts that this user's
// ended runs left (a run killed outright leaves one). A part named with this
// process's own id is an ended run's too, whose id came round again: this
// process has made none yet. Only regular files of this user go, found and
// removed through the directory without following a link; a live run's,
// another user's, whatever is no regular file and every other name stay.
void remove_ended_archive_parts(int dir);

}  // namespace orik::commands::repo
