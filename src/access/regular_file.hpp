#pragma once
// Opening files to read them: only regular files, opened so that a FIFO or a
// device behind the name can neither block the reader, nor feed it without
// end, nor become its controlling terminal. By a path, the directories on
// the way are reached as the path says (the user's choice), and a link at
// the file's name only where the user running owns it, as
// reach_through_own_links goes: a file another user pointed a link at is
// never read, to be sent away or trusted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "access/unique_fd.hpp"

namespace orik {

// The most the size-picking readers below take into memory, whatever the
// caller asks.
inline constexpr std::uint64_t kRegularFileCeiling = 16u * 1024 * 1024;

// An open regular file, closed when this goes out of scope.
class RegularFile {
public:
    // Fails with the bare system error (EACCES for another user's link on
    // the way from the file's name), or "not a regular file" when something
    // else is behind the name (a directory, a FIFO, a device).
    // [path call]
    explicit RegularFile(const std::filesystem::path& path);
    // The same for `path` below the open directory `dir`, reached as
    // open_through_own_links opens it: the user's own links followed, no
    // other.
    RegularFile(int dir, std::string_view path);
    // Nothing where the constructors would fail.
    // [path call]
    static std::optional<RegularFile> try_open(const std::filesystem::path& path);
    static std::optional<RegularFile> try_open(int dir, std::string_view path);
    // The file that the descriptor `found` stands for (an O_PATH one too),
    // opened anew through it, never by a name: what was looked at is what is
    // read. Fails as the constructor does.
    static RegularFile open_found(int found);
    // The regular file `name` in the open directory `dir`, through no link
    // at that name; nothing for anything else.
    static std::optional<RegularFile> try_open_in(int dir, const std::string& name);

    int fd() const { return fd_.get(); }
    // The size the file had when it was opened.
    std::uint64_t size() const { return size_; }

    // Up to `limit` bytes (never more than the ceiling) from the current
    // position; stops early at the end of the file. False on a read error.
    bool read_up_to(std::uint64_t limit, std::string& out) const;
    // Exactly `n` bytes (at most the ceiling) at `offset`; nullopt when the
    // file is shorter or cannot be read.
    std::optional<std::string> read_at(std::uint64_t offset, std::uint64_t n) const;

private:
    RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    explicit RegularFile(std::pair<int, std::uint64_t> opened) : RegularFile(opened.first, opened.second) {}
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// Exactly `n` bytes (at most the ceiling) at `offset` of the open file `fd`;
// nullopt when the file is shorter or cannot be read.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t n);

// The whole file when the path is a regular file of at most `cap` bytes (and
// at most the ceiling); nullopt for anything else: missing, unreadable, a
// directory, a FIFO, a device, or too large.
// [path call]
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::uint64_t cap = kRegularFileCeiling);
// The same for `path` below the open directory `dir` (see RegularFile).
std::optional<std::string> read_regular_file(int dir, std::string_view path, std::uint64_t cap = kRegularFileCeiling);

// At most the first `n` bytes of a regular file (fewer when it is shorter);
// nullopt when the path is no readable regular file.
// [path call]
std::optional<std::string> read_regular_head(const std::filesystem::path& path, std::uint64_t n);
std::optional<std::string> read_regular_head(int dir, std::string_view path, std::uint64_t n);

}  // namespace orik
