#pragma once
// A tree copied below a held directory, and two trees compared: each entry
// reached through the resolver, one name at a time from the directory that
// holds it, and no link ever followed: a link is copied, and compared, as
// the link it is.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

namespace orik {

// What an entry a copy makes keeps of the one it copies, beside a file's
// bytes and a link's target. A directory gets the bits any new one there
// gets.
enum class Keeps : bool {
    // A file's permission bits as the likeness rule keeps them (less the
    // set-id ones: see Likeness); its owner and group are those any file the
    // run makes there gets.
    bits,
    // What an archiver records of a file or a link, for a program that reads
    // the copy in its place: its bits whole, its modification time, and its
    // owner and group as a file put in its place keeps them (see Likeness).
    all,
};

struct TreeCopy {
    Keeps keeps = Keeps::bits;
    // How messages name the root the copy starts from, the path its entries
    // are named below ("skills" for a module's "skills/x/a.md"); "": by the
    // entries' paths below the root alone.
    std::string at = {};
    // Asked of each entry before it is copied, with its path as messages
    // name it (below `at`) and what describes it: it fails to refuse the
    // entry, the copy with it, and words why. Nothing: every entry is taken.
    std::function<void(const std::string& path, const struct stat& st)> judge = {};
};

// Copies what stands at `from` ("/"-separated names) below the open
// directory `root` into the open directory `into`: as the new entry `name`
// there, or, with an empty `name`, a directory's entries as its own. A
// directory goes with all it holds, a file with its bytes, a link as the
// link it is; anything else fails the copy ("{path} is not a regular file",
// the path below `how.at`), as does what `how.judge` refuses. Nothing made
// replaces anything (EEXIST); what was copied before a failure stays. Fails
// with the bare system error.
void copy_tree(int root, std::string_view from, int into, const std::string& name, const TreeCopy& how = {});

// Whether what stands at `a` below the open directory `a_root` and at `b`
// below `b_root` hold the same: files the same bytes, links the same target,
// directories the same names, each holding the same. Anything else differs,
// and so does a path that reaches nothing; with `b_counts`, so does an entry
// on the side of `b` that it does not take.
bool same_tree(int a_root, std::string_view a, int b_root, std::string_view b,
               const std::function<bool(const struct stat&)>& b_counts = {});

}  // namespace orik
