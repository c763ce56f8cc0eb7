#pragma once
// Files a test reads whole by a path, as a run left them.
#include <filesystem>
#include <string>

namespace orik::test {

// The whole file at `path`, only when it is a regular file (a FIFO behind
// the name would block the test); fails with "reading {path}: {os error or
// "not a regular file"}".
std::string read_file(const std::filesystem::path& path);

}  // namespace orik::test
