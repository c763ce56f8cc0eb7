#pragma once
// Putting a finished file in place under its final name, so that the name
// holds the old entry or the whole new file, never a part of it.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "access/ownership.hpp"
#include "access/unique_fd.hpp"

namespace orik {

class Interruptible;

// What becomes of an entry that already has the final name.
enum class OnExisting : bool { replace, keep };

// Renames `from` in the open directory `from_dir` to `to` in `to_dir` (both
// on one file system) without ever laying it over an entry already at `to`,
// a link too: 0, or the system error number (EEXIST when the name is taken).
// A directory moved on a file system that cannot rename without replacing
// may take the place of an empty directory, never of anything else.
int rename_new(int from_dir, const char* from, int to_dir, const char* to);

// Exchanges the entry `a` of the open directory `a_dir` and the entry `b` of
// `b_dir` (both on one file system) in one call: each takes the other's
// name, so neither name is ever without an entry, not even for a moment
// that another user who may add entries there could use. 0, or the system
// error number: EINVAL where the file system cannot exchange entries,
// ENOENT where either is missing.
int exchange_entries(int a_dir, const char* a, int b_dir, const char* b);

// A new name `name` in `dir` for the file open as `file`, made through the
// descriptor's entry in /proc: the one way to link a file by what is open
// (an unnamed one too) rather than by a name someone else may have renamed.
// It fails when the file has no name and cannot be given one. 0 or the
// system error number (EEXIST when the name is taken).
int link_open_file(int file, int dir, const char* name);

// Links the file open as `file` in at `name` in the open directory `dir`:
// at the name itself while none stands there; else with OnExisting::replace
// beside it and renamed over it, so the name never lacks a whole file, and
// with OnExisting::keep not at all (EEXIST). 0 or the system error number.
int link_in_place(int file, int dir, const std::string& name, OnExisting existing);

// A new file `name` in the open directory `dir` (AT_FDCWD: the working
// directory), open for reading and writing: created exclusively and through
// no link, with the permission bits `mode` whatever the umask, or without it
// 0666 less the umask. Fails with the bare system error, leaving no file.
UniqueFd create_new_file(int dir, const char* name, std::optional<unsigned> mode);

// Refuses what refuse_unreplaceable refuses at `name` in the open directory
// `dir`, else gives the likeness_at there (see Likeness): one look for a
// file about to replace what stands there. Fails with the bare reason.
Likeness likeness_to_replace(int dir, const std::string& name);

// A temporary copy of a file made by create_new_file in the open directory
// `dir` under a fresh temp_copy_name of `name`; a name that is taken all the
// same is passed over for another. It is shut to everyone but its owner
// (0600) until the one who writes it gives it its bits, last of all before
// it is put in place: no other user can open it, so none can hold a lock on
// what a killed writer left and make that writer look alive. Held as running
// (hold_as_running) for as long as `fd` stays open.
struct TempCopy {
    UniqueFd fd;
    std::string name;
};
TempCopy create_temp_copy(int dir, std::string_view name);

// The permission bits a new file made in the open directory `dir` with
// 0666 gets: 0666 less the umask, or less what the directory's default ACL
// leaves out. Learned by making one with no name there, which leaves
// nothing; where the file system makes none, from the umask.
unsigned new_file_bits(int dir);

// A fresh temporary file beside the name `name` of the open directory `dir`
// (which must outlive it), in that directory so that the final rename stays
// on one file system, made by create_temp_copy. As it is put in place it
// takes the likeness of the regular file it replaces: the bits `mode`, else
// the kept ones (new_file_bits where none are kept), and the owner and group
// kept. Dropped before it is put in place, or after put() failed, it is
// removed.
class TempBeside {
public:
    TempBeside(int dir, std::string name, std::optional<unsigned> mode = std::nullopt);
    // The same with the likeness already looked at.
    TempBeside(int dir, std::string name, const Likeness& kept);
    ~TempBeside();
    TempBeside(const TempBeside&) = delete;
    TempBeside& operator=(const TempBeside&) = delete;

    int fd() const { return fd_.get(); }
    // What the file will have once put: the owner and group kept, else
    // those it was made with, and its bits.
    const Likeness& likeness() const { return final_; }
    // Gives the file its likeness, closes it and renames it to its name:
    // over what is there, or with OnExisting::keep failing with EEXIST when
    // the name is taken. Once only.
    void put(OnExisting existing = OnExisting::replace);

private:
    TempBeside(int dir, std::string name, std::optional<unsigned> mode, const Likeness* kept);

    int dir_ = -1;
    std::string name_;
    std::string temp_;
    UniqueFd fd_;
    Likeness final_;
    bool put_ = false;
};

// Replaces `name` in the open directory `dir` whole with `bytes` through a
// TempBeside, waiting for the disk before the rename: readers see the old
// file or the new one, and a link at `name` is replaced, never followed.
// The new file has the bits `mode`, or without it those the file it
// replaces passes on (see Likeness; 0666 less the umask where none), and
// the owner and group kept, before any byte: another user who can rename
// entries here may take its name meanwhile, never a readable copy of a file
// only its owner may read. Fails with the bare system error.
void replace_file_in(int dir, const std::string& name, std::string_view bytes,
                     std::optional<unsigned> mode = std::nullopt);

// Refuses what stands at `name` in the open directory `dir` when a file put
// in place there would replace it and it is neither a regular file nor a
// link (a directory, a device, a named pipe, a socket): a regular file laid
// over a device breaks whatever else uses it. Fails with the bare reason.
void refuse_unreplaceable(int dir, const std::string& name);

// Puts the finished file open as `file` at `name` in the open directory
// `dir`: a new link to it where both lie on one file system, else a copy
// through a TempBeside. The file is reached through its descriptor alone,
// never by a name of its own, so the file at `name` is the one `file` holds
// whatever is renamed meanwhile where it was made. The file put at `name`
// has the likeness a TempBeside there gets (the bits, owner and group of the
// file it replaces where those pass on, else 0666 less the umask); `file`
// takes it only when it is linked in, and keeps its own when it is copied,
// so a file still reachable by another name where it was made is never
// opened up or given away. What
// refuse_unreplaceable refuses at `name` fails the move; with
// OnExisting::keep an entry already at `name` stays and the move fails with
// EEXIST. Gives the file now at `name`, open for reading. Fails with the bare
// system error (the copy's, when the link failed for another reason). A copy
// stops between its chunks once `interruptions` record a signal
// (Interruptible::Stopped): the copy goes and `name` stays as it was. The
// name the file was made under is the caller's to remove.
UniqueFd put_file_in_place(int file, int dir, const std::string& name, OnExisting existing,
                           const Interruptible* interruptions = nullptr);

// Removes `name` from the open directory `dir` when it is still the file open
// as `file`, and leaves whatever else has come to stand there.
void remove_if_same(int dir, const std::string& name, int file);

}  // namespace orik
