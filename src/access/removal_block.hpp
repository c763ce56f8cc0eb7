#pragma once
// Whether the user running can remove an entry with all it holds, judged
// before anything goes: a command that removes several things and records
// it decides first, so that it never stops half-way for want of a
// permission it could have seen.
#include <sys/types.h>

#include <optional>
#include <string>

namespace orik {

// What stands in the way of a removal, with its owner: the directory
// holding the entry (`path` empty), the entry itself, or a directory below
// it ("/"-separated names from the holding directory).
struct RemovalBlock {
    enum Why : bool {
        shut,    // a directory the user may not write in
        theirs,  // another user's entry
    };
    Why why = shut;
    std::string path;
    uid_t owner = 0;
};

// Why the user running could not remove the entry `name` of the open
// directory `dir` with all it holds, or nothing when they can (or nothing
// stands there), told in this order: the entry is another user's (root may
// remove anyone's); they may not write in `dir`, nor (for a directory,
// which is moved away before it is emptied) in the entry; or below it
// stands another user's directory they may not read, write and search.
// Nothing is followed: a link is an entry like any other. Directories of
// the user's own shut to them below the entry do not stand in the way,
// since their owner may open them up.
std::optional<RemovalBlock> removal_block(int dir, const std::string& name);

}  // namespace orik
