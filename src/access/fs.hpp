#pragma once
// Reading whole files, by a path or through a descriptor, and the plain
// question about a path: is anything there. A
// declaration marked [path call], here and elsewhere in the access layer
// (src/access/), reaches the file system by the path it is given: outside
// the layer, each call of one stands on a reviewed line of
// tests/path_calls/path_calls.txt (see the README).
#include <filesystem>
#include <optional>
#include <string>

namespace orik {

// Everything left to read from an open descriptor (which stays open); fails
// with the bare system error.
std::string read_to_end(int fd);
// The whole file, only when it is a regular file (a FIFO or a device
// behind the name would block the command or never end); fails with the
// bare reason (os error or "not a regular file"), for callers whose own
// context names the file ("reading package.json: not a regular file").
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

}  // namespace orik
