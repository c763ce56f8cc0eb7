#pragma once
// File helpers that never leave a half-written file behind. A declaration
// marked [path call], here and elsewhere in the access layer (src/access/),
// reaches the file system by the path it is given: outside the layer, each
// call of one stands on a reviewed line of tests/path_calls/path_calls.txt
// (see the README).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orik {

// Whether `path` lies strictly below `root`, both already resolved (no
// links, no "." or ".." parts): a lexical test, so it never blocks.
inline bool strictly_below(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::filesystem::path rel = path.lexically_relative(root);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// Everything left to read from an open descriptor (which stays open); fails
// with the bare system error.
std::string read_to_end(int fd);
// The whole file, only when it is a regular file (a FIFO or a device
// behind the name would block the command or never end); fails with
// "reading {path}: {os error or "not a regular file"}".
// [path call]
std::string read_file(const std::filesystem::path& path);
// The same, failing with the bare reason, for callers whose own context names
// the file ("reading package.json: not a regular file").
// [path call]
std::string read_file_raw(const std::filesystem::path& path);
// The same for a file the user named to be sent (--file, --body-file,
// --changelog-file), where a name for the program's own standard input
// (/dev/stdin, /dev/fd/0, /proc/self/fd/0) that is a pipe or a socket is
// read from that stream: the user's own, handed over by their shell, though
// no file name leads to it.
// [path call]
std::string read_named_file_raw(const std::filesystem::path& path);
// The whole regular file, or nullopt when there is none or it cannot be read.
// [path call]
std::optional<std::string> try_read_file(const std::filesystem::path& path);

// The whole file that the descriptor `found` stands for (an O_PATH one
// too), read through it, only when it is a regular file; fails with
// "reading {shown}: {os error or "not a regular file"}".
std::string read_found_file(int found, const std::filesystem::path& shown);

// Whether something is at the path, following links (a dangling link is
// nothing); errors such as a forbidden directory read as absent.
// [path call]
bool path_exists(const std::filesystem::path& path);

// Writes to a temporary file beside `path`, flushes it to disk, then renames it
// over `path`. With `mode`, the file is created with those permission bits
// before any byte is written (secrets never sit readable by others).
// [path call]
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       std::optional<unsigned> mode = std::nullopt);
// The same replacement, failing with the bare system error so the caller can
// name the file in its own words ("writing .lock.json: ...").
// [path call]
void write_file_atomic_bare(const std::filesystem::path& path, std::string_view bytes,
                            std::optional<unsigned> mode = std::nullopt);

// Creates `dir` and the directories missing above it (the empty path, the
// current directory, is there already); fails with the bare system error.
// [path call]
void create_dirs(const std::filesystem::path& dir);

// write_file_atomic after creating the directories missing above `path`;
// fails with "creating {dir}: {os error}" or "writing {path}: {os error}".
// [path call]
void write_file_creating_dirs(const std::filesystem::path& path, std::string_view bytes,
                              std::optional<unsigned> mode = std::nullopt);
// The same, failing with the bare system error of either step, for callers
// that name the file in their own words.
// [path call]
void write_file_creating_dirs_bare(const std::filesystem::path& path, std::string_view bytes,
                                   std::optional<unsigned> mode = std::nullopt);

// A fresh directory under the system temporary directory, named after the
// program and the process id ("orik-wiki-<pid>-<tag>").
// [path call]
std::filesystem::path make_temp_dir(std::string_view tag);

}  // namespace orik
