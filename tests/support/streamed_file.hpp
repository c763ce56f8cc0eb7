#pragma once
// Finding a file a run streams into where it has no name to look for: one
// it holds open below a directory, found through its descriptors in /proc.
#include <cstdint>
#include <filesystem>

namespace orik::test {

// Waits, a minute at most, until the process `pid` holds open a regular file
// in `dir` or below it (unnamed too) with `bytes` bytes in it; false when it
// never did.
bool wait_for_streamed(int pid, const std::filesystem::path& dir, std::uint64_t bytes);

}  // namespace orik::test
