#pragma once
#include <filesystem>

namespace orik {

// The running executable's absolute path as the kernel names it, symbolic
// links resolved; found also where the user may not enter a directory on
// the way. Fails with the system error, ENOENT once no name leads to the
// file (replaced or removed since it started).
// [path call]
std::filesystem::path current_executable();

}  // namespace orik
