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
    enum Why : unsigned char {
        shut,       // a directory the user may not write in
        theirs,     // another user's entry
        read_only,  // on a file system mounted read-only, whoever runs
        immutable,  // marked immutable or append-only (chattr), whoever runs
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
// stands another user's directory they may not read, write and search. A
// directory on a read-only file system is told as such: no owner or mode
// of its could be changed to let the removal through.
// Nothing is followed: a link is an entry like any other. Directories of
// the user's own shut to them below the entry do not stand in the way,
// since their owner may open them up.
std::optional<RemovalBlock> removal_block(int dir, const std::string& name);

// Why a file written whole could not be put in place of the entry `name` of
// the open directory `dir` by a rename, or nothing: the user may not write
// in `dir` (told as removal_block tells it), or that entry is marked
// immutable or append-only, which no rename replaces. A command that
// removes things and then records it asks first, so that the record it
// writes last does not fail for a reason it could have seen. A full disk is
// not told.
std::optional<RemovalBlock> replacement_block(int dir, const std::string& name);

}  // namespace orik
