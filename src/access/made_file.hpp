#pragma once
// A file a run makes in a directory it holds open where no one else can give
// it a name, and reaches only through its descriptor: unnamed (O_TMPFILE)
// where the file system has that, else under its name inside a private
// directory of the run (0700) in that directory. Whatever anyone renames in
// the directory meanwhile, nobody else holds a name for it until it is put
// in place or kept; what the run writes, reads and moves is the file it made.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "access/private_dir.hpp"
#include "access/put_in_place.hpp"
#include "access/unique_fd.hpp"

namespace orik {

class MadeFile {
public:
    // To be made in the directory `dir`, which is opened here, once; `name`
    // is its name in the private directory and the one it is kept under in
    // `dir`, and `tag` that of the private directory (see PrivateDir). A
    // directory that cannot be opened fails create(), not this.
    // [path call]
    MadeFile(const std::filesystem::path& dir, std::string name, std::string_view tag);
    // The same in the directory open as `dir` (a copy of the descriptor,
    // taken here); `shown` is its path as messages give it.
    MadeFile(int dir, const std::filesystem::path& shown, std::string name, std::string_view tag);
    // remove(), unless kept.
    ~MadeFile();
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;

    // Makes the file, open for reading and writing, with the permission bits
    // `mode`, or without it with those a new file gets in the directory (0666
    // less the umask), which it keeps. Fails with the bare system error,
    // leaving nothing. Once only.
    void create(std::optional<unsigned> mode);
    bool made() const { return static_cast<bool>(fd_); }
    // The file, once made; the directory, when it could be opened (-1 else).
    int fd() const { return fd_.get(); }
    int dir() const { return dir_.get(); }
    // Its name in the directory once kept, and how messages name it: the
    // directory's path joined with the name.
    const std::filesystem::path& shown() const { return shown_; }

    // Closes the file and removes what of it has a name (the private
    // directory with it).
    void remove();
    // Gives the file its name in the directory for good, with the bits it
    // was made with, and lets it go: beside an entry already at the name,
    // which fails with EEXIST, or with OnExisting::replace over it, never
    // over what refuse_unreplaceable refuses, taking the likeness of a file
    // it replaces (see Likeness; its bits only where create() was given
    // none), and where none stands the owner a new entry there takes
    // (made_likeness). Fails with the bare system error.
    void keep(OnExisting existing = OnExisting::keep);

private:
    UniqueFd dir_;
    int dir_error_ = 0;
    std::string name_;
    std::string tag_;
    std::filesystem::path shown_;
    std::optional<PrivateDir> private_;
    UniqueFd fd_;
    std::optional<unsigned> mode_;
};

}  // namespace orik
