#pragma once
// A file a run makes under a name in a directory it holds open, and reaches
// afterwards only through its descriptor: whatever anyone renames in that
// directory meanwhile, what the run writes, reads, moves and removes is the
// file it made.
#include <filesystem>
#include <string>

#include "util/unique_fd.hpp"

namespace orik {

class MadeFile {
public:
    // To be made as `name` in the directory `dir`, which is opened here, once;
    // a directory that cannot be opened fails create(), not this.
    // [path call]
    MadeFile(const std::filesystem::path& dir, std::string name);
    // remove(), unless let go.
    ~MadeFile();
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;

    // Makes the file: exclusively, through no link, open for reading and
    // writing, with the permission bits `mode`. Fails with the bare system
    // error, leaving no file. Once only.
    void create(unsigned mode);
    bool made() const { return static_cast<bool>(fd_); }
    // The file, once made; the directory, when it could be opened (-1 else).
    int fd() const { return fd_.get(); }
    int dir() const { return dir_.get(); }
    // How messages name it: the directory's path joined with the name.
    const std::filesystem::path& shown() const { return shown_; }

    // Closes the file and removes its name, while the name still holds the
    // file made: whatever else has come to stand there stays.
    void remove();
    // Leaves the file under its name for good: kept on purpose.
    void let_go();

private:
    UniqueFd dir_;
    int dir_error_ = 0;
    std::string name_;
    std::filesystem::path shown_;
    UniqueFd fd_;
    bool kept_ = false;
};

}  // namespace orik
