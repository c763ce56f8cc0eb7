#pragma once
// A directory only this process works in: made fresh and empty under a name
// nobody can guess, open to its owner alone, and removed with everything in it
// however the work ends.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/dir_list.hpp"
#include "access/unique_fd.hpp"

namespace orik {

class PrivateDir {
public:
    // Makes ".orik-wiki-<tag>-<pid>-<random>" in the open directory `parent`
    // (held from then on; `shown` is its path as messages give it) with the
    // permission bits 0700, failing when anything has that name already;
    // fails with the bare system error. Below a set-group-ID directory it
    // keeps the group and the set-group-ID bit it was given (02700), so that
    // what is made in it and moved out is as it would be made in place. It
    // holds a lock on the directory from the moment that has its name until
    // it goes (hold_as_running): that tells a later run whether the one that
    // made it has ended, whoever has its process id since.
    PrivateDir(int parent, const std::filesystem::path& shown, std::string_view tag);
    // The same in `parent`, opened once by its path.
    // [path call]
    PrivateDir(const std::filesystem::path& parent, std::string_view tag);
    // Removes it with all it holds, as remove_ended_private_dirs does; what
    // cannot be removed stays. Unless kept.
    ~PrivateDir();
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    // Its name in the parent, and its path as messages give it; this process
    // works from fd().
    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }

    // Everything below it, found without following a link: each directory
    // before what it holds, names in byte order within one. Directories are
    // opened up for the owner on the way, since a program run in it may have
    // closed them, so that they can be read, emptied and removed.
    std::vector<TreeEntry> entries() const;

    // Removes its entry `name` with all it holds now, as the destructor
    // removes everything; whether none of it stays. What cannot be removed
    // stays where it was.
    bool remove(const std::string& name) const;

    // Leaves it in place with all it holds, however the work ends: one the
    // user is shown afterwards to look into.
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    std::string name_;
    UniqueFd parent_;
    UniqueFd fd_;
    bool kept_ = false;
};

// Whether `name` has exactly the form of a PrivateDir's name with `tag`:
// a directory a run works in (or a killed one left), never a user's own.
bool is_private_dir_name(std::string_view name, std::string_view tag);
// The same with any tag: a name that some run of the program may take for
// a directory of its own.
bool is_private_dir_name(std::string_view name);

// A directory that a run of this user left and whose run has ended, open for
// reading through no link (and locked by this process, where it carries a
// lock).
struct EndedPrivateDir {
    std::string name;
    UniqueFd fd;
};
// What ended runs of this user left in the open directory `parent`, in name
// order: directories of exactly the form a PrivateDir with `tag` has, and
// with `earlier_form` (which reads a process id from a name of a form an
// earlier version gave such directories, and no lock) those of that form,
// judged by run_has_ended and earlier_run_has_ended. None to take back where
// another user can rename the user's entries (keeps_users_entries): they
// could have given a directory of the user's that form. There those found
// are only named, for the run to say that it leaves them.
struct EndedRunDirs {
    std::vector<EndedPrivateDir> private_dirs;
    std::vector<EndedPrivateDir> earlier;
    std::vector<std::string> left_where_shared;
};
using EarlierForm = std::function<std::optional<pid_t>(std::string_view name)>;
EndedRunDirs ended_run_dirs(int parent, std::string_view tag, const EarlierForm& earlier_form);
// The directories of the PrivateDir form alone.
std::vector<EndedPrivateDir> ended_private_dirs(int parent, std::string_view tag);

// Removes `dir`, which ended_run_dirs found in the open directory `parent`,
// with all it holds, as remove_ended_private_dirs does. Never fails: what
// cannot be removed stays.
void remove_ended_dir(int parent, const EndedPrivateDir& dir);

// Removes the entry `name` of the open directory `parent` with all it holds,
// as remove_ended_private_dirs does: nothing is followed (a link goes by its
// own name, never what it leads to), and each directory is opened through
// no link from the one holding it, and opened up for the owner on the way.
// What cannot be removed stays; the system error that first kept something,
// or 0 once nothing of it is left.
int remove_tree_in(int parent, const std::string& name);
// The same for the directory found at `name` and open as `dir` (for
// reading): what it holds goes through that descriptor, and the name only
// while it still holds that very directory, whatever has been put there
// since.
int remove_tree_in(int parent, const std::string& name, int dir);

// Removes from the open directory `parent` each directory of exactly the form a PrivateDir with
// `tag` has, owned by this process's user, whose run has ended (no process
// holds its lock): one a run killed before it could remove its own left, with
// whatever it holds, links that nothing judged included. Nothing in it is
// followed, and everything goes by its own name in the directory that holds
// it; a live run's directory stays, so does another user's, and so does
// every other name. Nothing goes from a directory where another user can
// rename entries (one of theirs, or one they may write in without the
// sticky bit): they could have given a directory of this user's that form.
// Never fails: what cannot be removed stays.
void remove_ended_private_dirs(int parent, std::string_view tag);
// The same wherever `parent` is, for directories a run only ever puts files
// of one form in: one that holds anything `holds_only` refuses (a
// subdirectory, a name of another form) is no run's but a directory someone
// renamed to that form, and stays with all it holds.
void remove_ended_private_dirs(int parent, std::string_view tag,
                               const std::function<bool(const DirEntry&)>& holds_only);

}  // namespace orik
