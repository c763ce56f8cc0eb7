#pragma once
// Directory listings in one order on every machine: the file system's own
// order differs between them, and package walks and lint findings must not.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "access/unique_fd.hpp"

namespace orik {

enum class EntryKind : std::uint8_t { file, directory, symlink, other };

// What a file mode says an entry is.
EntryKind entry_kind(mode_t mode);
// What the open descriptor `fd` stands for (an O_PATH one too); "other"
// when it cannot be learned.
EntryKind kind_of(int fd);
// How messages name an entry of EntryKind::other by its mode ("a named
// pipe", "a character device", "a block device", "a socket"); nothing for a
// mode of no such kind.
const char* other_kind_text(mode_t mode);

// One name of a directory listing; `kind` describes the entry itself (a link
// is reported as a link, not as what it points to).
struct DirEntry {
    std::string name;  // bytes as on disk
    EntryKind kind = EntryKind::other;
};

// The entries of an open directory without "." and "..", sorted by name
// bytes. Takes ownership of `fd` (closed on return); an empty list when it is
// no readable directory. An entry whose kind cannot be learned is "other".
std::vector<DirEntry> list_sorted(int fd);
// The same for the open directory `dir`, which stays open: it is read
// through a descriptor of its own, so that `dir` keeps its place.
std::vector<DirEntry> list_sorted_in(int dir);
// The same in the order the file system lists them, for walks whose order
// is the machine's to choose.
std::vector<DirEntry> list_as_stored(int fd);
// The same for the directory at `dir` (a link to one is followed); an empty
// list when it cannot be opened as one.
// [path call]
std::vector<DirEntry> list_sorted(const std::filesystem::path& dir);

// One entry below the directory a tree listing starts in: its path there
// (names joined by "/") and what it is itself (a link is a link).
struct TreeEntry {
    std::string path;
    EntryKind kind = EntryKind::other;
};
// Opens the directory at `path` below `root` (the root itself for "") for
// listing: nothing skips it with all it holds, a throw ends the listing.
using OpenTreeDir = std::function<UniqueFd(int root, const std::string& path)>;
// Everything below the open directory `root`, each directory opened by
// `open` and no link gone through: each directory before what it holds,
// names in byte order within one. An explicit list of directories still to
// read, so no depth of tree takes a frame a level.
std::vector<TreeEntry> list_tree(int root, const OpenTreeDir& open);

}  // namespace orik
