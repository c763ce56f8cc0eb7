#pragma once
// Putting a finished file in place under its final name, so that the name
// holds the old entry or the whole new file, never a part of it.
#include <filesystem>
#include <optional>

#include "util/unique_fd.hpp"

namespace orik {

class Interruptible;

// What becomes of an entry that already has the final name.
enum class OnExisting : bool { replace, keep };

// Renames `from` in the open directory `from_dir` to `to` in `to_dir` (both
// on one file system) without ever laying it over an entry already at `to`,
// a link too: 0, or the system error number (EEXIST when the name is taken).
int rename_new(int from_dir, const char* from, int to_dir, const char* to);

// A new file `name` in the open directory `dir` (AT_FDCWD: the working
// directory), open for writing: created exclusively and through no link,
// with the permission bits `mode` whatever the umask, or without it 0666
// less the umask. Fails with the bare system error, leaving no file.
UniqueFd create_new_file(int dir, const char* name, std::optional<unsigned> mode);

// A fresh temporary file beside `path`, in its directory so that the final
// rename stays on one file system, made by create_new_file. Dropped before it
// is put in place, or after put() failed, it is removed.
class TempBeside {
public:
    explicit TempBeside(const std::filesystem::path& path, std::optional<unsigned> mode = std::nullopt);
    ~TempBeside();
    TempBeside(const TempBeside&) = delete;
    TempBeside& operator=(const TempBeside&) = delete;

    int fd() const { return fd_.get(); }
    // Closes the file and renames it to `path`: over what is there, or with
    // OnExisting::keep failing with EEXIST when the name is taken. Once only.
    void put(OnExisting existing = OnExisting::replace);

private:
    std::filesystem::path path_;
    std::filesystem::path temp_;
    UniqueFd fd_;
    bool put_ = false;
};

// Moves the finished file `from` to `to`: a rename where both lie on one file
// system, else a copy through a TempBeside, after which `from` goes. Either
// way the file ends with the permission bits a new file gets beside `to`
// (0666 less the umask). With OnExisting::keep an entry already at `to` stays
// and the move fails with EEXIST. Fails with the bare system error (the
// copy's, when the rename failed for another reason); `from` then stays. A
// copy stops between its chunks once `interruptions` record a signal
// (Interruptible::Stopped): the copy goes, `from` and `to` stay as they were.
void move_file_into_place(const std::filesystem::path& from, const std::filesystem::path& to, OnExisting existing,
                          const Interruptible* interruptions = nullptr);

}  // namespace orik
