/*
 * Gives tests a directory of their own, plus small helpers to fill it, read files back and list
 * names. TempDir makes the directory on construction and removes the tree on destruction;
 * other_file_system() only names a path, which the caller creates and removes.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "access/fs.hpp"

namespace orik::test {

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
    // afterwards.
    std::string name = (std::filesystem::temp_directory_path() / "orik-wiki-test-XXXXXX").string();
    if (!::mkdtemp(name.data()))
        throw std::filesystem::filesystem_error("making a temporary directory", name,
                                                std::error_code(errno, std::generic_category()));
    path_ = name;
}

TempDir::~TempDir() {
    // Removal errors are dropped, since a destructor must not throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& rel, const std::string& content) const {
    // `rel` must be relative: joining an absolute path would discard path_.
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string slurp(const std::filesystem::path& path) { return try_read_file(path).value_or("<missing>"); }

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::filesystem::path> other_file_system(const std::filesystem::path& near) {
    struct stat shm{}, own{};
    // Equal device numbers mean one file system, where a move would need no copy.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(near.c_str(), &own) != 0 || shm.st_dev == own.st_dev)
        return std::nullopt;
    return std::filesystem::path("/dev/shm") / ("orik-test-" + near.filename().string());
}

}  // namespace orik::test
