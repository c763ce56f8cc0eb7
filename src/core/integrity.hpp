#pragma once
// Integrity strings of package tarballs: "sha256-" and 64 lowercase hex digits.
#include <filesystem>
#include <string>
#include <string_view>

namespace orik {
class Sha256;
}

namespace orik::core::integrity {

// The integrity string of `bytes`. Never fails.
std::string sha256_bytes(std::string_view bytes);

// The integrity string of everything fed to `hash` (a body hashed as it
// arrived); takes the digest, so once per hash.
std::string sha256_finish(Sha256& hash);

// The integrity string of the file's contents, read in blocks with constant
// memory. Fails with "reading <path>: <system error>".
std::string sha256_file(const std::filesystem::path& path);
// The same for the file open as `fd`, from its start, which the context
// names `shown`.
std::string sha256_open_file(int fd, const std::filesystem::path& shown);

}  // namespace orik::core::integrity
