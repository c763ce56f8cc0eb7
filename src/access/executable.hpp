#pragma once
#include <filesystem>

namespace orik {

// The running executable as the system reports it, symbolic links resolved.
// Fails with the system error.
// [path call]
std::filesystem::path current_executable();

}  // namespace orik
