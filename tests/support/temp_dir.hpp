#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orik::test {

// A temporary directory removed with everything in it when the value dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
    // Writes a file (creating parent directories) and returns its path.
    std::filesystem::path write(const std::string& rel, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// A file's content, or "<missing>" when there is no file to read.
std::string slurp(const std::filesystem::path& path);

// The names of a directory's entries, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// A path for a directory on another file system than `near` (in /dev/shm,
// named after `near`), where moving a file from there takes a copy rather
// than a new link; nothing when there is no such file system here.
std::optional<std::filesystem::path> other_file_system(const std::filesystem::path& near);

}  // namespace orik::test
