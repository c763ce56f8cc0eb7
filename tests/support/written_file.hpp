#pragma once
// Files a test lays down whole, as the user, another user or an earlier run
// left them, before the program meets them.
#include <filesystem>
#include <string_view>

namespace orik::test {

// Writes `bytes` to a new file beside `path` (0666 less the umask) and
// renames it over `path`: whatever stood at the name, a link too, is
// replaced, never written through. Throws on any failure.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same after making the directories missing above `path`.
void write_file_creating_dirs(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orik::test
