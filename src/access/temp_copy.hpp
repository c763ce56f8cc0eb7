#pragma once
// Temporary copies: a file is written under ".<name>.tmp-<pid>-<random>"
// beside its final name and renamed over it once whole, so readers never see
// a part. A writer killed before the rename leaves its copy behind; the name
// tells a later run which file it was a copy of, the lock a writer holds on
// its copy while it lives whether it was killed, and the random part of the
// name keeps anyone who may make entries in the directory from laying
// something at the name first.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orik {

// The part of `name` that the names of its copies carry: all of it, or for a
// long name its start, cut in bytes at a character boundary so that a copy's
// name fits whatever file system takes `name` (255 bytes).
std::string_view temp_copy_stem(std::string_view name);

// A fresh name for a temporary copy of `name` in the same directory, with a
// writer_stamp nobody can guess.
std::string temp_copy_name(std::string_view name);

// What a directory entry's name says when it is one temp_copy_name may
// have written; every other name is left alone.
struct TempCopyName {
    std::string_view stem;  // temp_copy_stem of the file it was a copy of
    pid_t writer = 0;
};
std::optional<TempCopyName> read_temp_copy_name(std::string_view entry);

// A writer's process id in a name, read back only as such names carry it
// (decimal, no sign, no leading zero): nothing for any other text, so a
// name of the user's that merely looks alike is never read as a writer's.
std::optional<pid_t> read_writer(std::string_view text);

// "<pid>-<random_hex>": a name part that tells a later run which process
// made the entry, and that nobody can guess, so nobody can have laid a file
// or a link at the name in advance.
std::string writer_stamp();

// The process id in `text` when it is exactly of the form writer_stamp gives;
// nothing for any other text.
std::optional<pid_t> read_writer_stamp(std::string_view text);

// Removes from the open directory `dir` the regular files of this user (the
// effective one) whose names `of_the_form` takes for the form its runs give
// what they write, where the run that wrote one has ended (run_has_ended);
// other users' files, links, directories and every other name stay.
// Nothing is followed: each file is opened and removed through the
// directory, and only while its name still holds the file judged. Never
// fails: what cannot be listed or removed stays.
void remove_ended_writers_files(int dir, const std::function<bool(std::string_view)>& of_the_form);

// Removes from `dir` the copies whose writer's run has ended, whatever file
// they were copies of (a directory only this program writes in). Only
// regular files of this user (the effective one) go. Never fails: what
// cannot be listed or removed stays.
// [path call]
void remove_orphaned_temp_copies(const std::filesystem::path& dir);
// The same in the open directory `dir`.
void remove_orphaned_temp_copies(int dir);

// The copies that ended writers left in the directories one run writes
// into, in a directory the user shares: each directory is listed once, when
// the run first puts a file there, and a copy goes only when the file it was
// a copy of is written again.
class LeftoverCopies {
public:
    // Removes from the open directory `dir` the copies of `name` whose
    // writer's run has ended, regular files of this user only; other users' files, links,
    // directories and every other name stay. Never fails.
    void remove_for(int dir, std::string_view name);

private:
    // Per directory (device, inode): stem -> names of the copies listed.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::multimap<std::string, std::string, std::less<>>> listed_;
};

}  // namespace orik
