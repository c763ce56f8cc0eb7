#pragma once
#include <filesystem>

namespace orik {

// The running executable as the system reports it: what /proc/self/exe
// holds, read, never resolved anew (which fails where the user may not
// enter a directory above the program). Fails with the system error.
// [path call]
std::filesystem::path current_executable();

}  // namespace orik
