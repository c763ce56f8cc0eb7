#pragma once
// What a ZIP archive holds, read from its central directory before anything
// is unpacked: every entry's name, and for the symbolic links among them the
// path each points to (a link's stored content is its target).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orik::core::zip {

struct ZipEntry {
    std::string name;
    bool link = false;   // its Unix mode marks a symbolic link
    std::string target;  // links only
    // The name of the Unicode path extra field, which unzip may use in place
    // of `name`; empty when there is none.
    std::string unicode_name = {};
};

// The archive's bytes: `size` of them, read `n` at a time from `offset`;
// nothing when those bytes cannot be had.
struct ByteSource {
    std::uint64_t size = 0;
    std::function<std::optional<std::string>(std::uint64_t offset, std::size_t n)> read_at;
};

// Link targets longer than this are refused: no system takes such a path.
inline constexpr std::size_t kMaxLinkTarget = 4096;

// The entries in central-directory order (ZIP64 archives and data before the
// archive included). Fails with a message saying what could not be read: no
// end record, a directory that does not add up, a link whose target is
// encrypted, compressed in a way other than deflate, or too long.
std::vector<ZipEntry> zip_listing(const ByteSource& source);
// The same, for a file on disk; fails with "reading the listing of {path}: ...".
std::vector<ZipEntry> zip_listing(const std::filesystem::path& archive);

}  // namespace orik::core::zip
