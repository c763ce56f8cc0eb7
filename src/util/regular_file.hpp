#pragma once
// Reading files named by someone else (a package directory, a checkout):
// only regular files, opened so that a FIFO or a device behind the name can
// neither block the reader nor feed it without end.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orik {

// The most any of these readers takes into memory, whatever the caller asks.
inline constexpr std::uint64_t kRegularFileCeiling = 16u * 1024 * 1024;

// An open regular file (links followed), for readers that pick what to read
// from its size. Anything else behind the name (missing, a directory, a FIFO,
// a device) leaves it closed.
class RegularFile {
public:
    explicit RegularFile(const std::filesystem::path& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    // The size the file had when it was opened.
    std::uint64_t size() const { return size_; }

    // Up to `limit` bytes (never more than the ceiling) from the current
    // position; stops early at the end of the file. False on a read error.
    bool read_up_to(std::uint64_t limit, std::string& out) const;
    // Exactly `n` bytes (at most the ceiling) at `offset`; nullopt when the
    // file is shorter or cannot be read.
    std::optional<std::string> read_at(std::uint64_t offset, std::uint64_t n) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The whole file when the path (links followed) is a regular file of at most
// `cap` bytes (and at most the ceiling); nullopt for anything else: missing,
// unreadable, a directory, a FIFO, a device, or too large.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::uint64_t cap = kRegularFileCeiling);

// At most the first `n` bytes of a regular file (fewer when it is shorter);
// nullopt when the path is no readable regular file.
std::optional<std::string> read_regular_head(const std::filesystem::path& path, std::uint64_t n);

}  // namespace orik
