#pragma once
// A directory a command writes into, held from before its first request:
// opened at once where it exists (by the path given, links on the way and
// all: the user's choice), else its nearest existing ancestor is, and the
// directories missing below that one are made when first needed through its
// descriptor, one name at a time, each opened through no link at its name.
// Whatever anyone renames on the path meanwhile, what the command writes
// lands in the directory it opened or made.
#include <filesystem>
#include <string>
#include <vector>

#include "access/unique_fd.hpp"

namespace orik {

class HeldPlace {
public:
    // Opens what exists of `path` now (the working directory for an empty
    // path). Never fails: what keeps the place from being held is told by
    // get().
    // [path call]
    explicit HeldPlace(std::filesystem::path path);
    HeldPlace(const HeldPlace&) = delete;
    HeldPlace& operator=(const HeldPlace&) = delete;

    // The directory, open for reading: made first, with the missing ones on
    // the way (the bits 0777 less the umask), where it did not exist; the
    // same descriptor every time. Fails with the bare system error, or where
    // a link on the way leads nowhere with "{link} is a link to {target},
    // which does not exist".
    int get();
    // Whether get() would make nothing: the directory existed when it was
    // held, or was made since.
    bool exists() const { return held_ && missing_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    UniqueFd held_;                     // the directory, or its nearest existing ancestor
    std::filesystem::path held_path_;   // its path, as messages name it
    std::vector<std::string> missing_;  // the names still to make below `held_`, outermost first
    int error_ = 0;                     // why nothing could be held
};

}  // namespace orik
