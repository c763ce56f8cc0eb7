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

// The whole file when the path (links followed) is a regular file of at most
// `cap` bytes (and at most the ceiling); nullopt for anything else: missing,
// unreadable, a directory, a FIFO, a device, or too large.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::uint64_t cap = kRegularFileCeiling);

// At most the first `n` bytes of a regular file (fewer when it is shorter);
// nullopt when the path is no readable regular file.
std::optional<std::string> read_regular_head(const std::filesystem::path& path, std::uint64_t n);

}  // namespace orik
