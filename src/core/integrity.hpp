#pragma once
// Integrity strings of package tarballs: "sha256-" and 64 lowercase hex digits.
#include <filesystem>
#include <string>
#include <string_view>

namespace orik::core::integrity {

// The integrity string of `bytes`. Never fails.
std::string sha256_bytes(std::string_view bytes);

// The integrity string of the file's contents, read in blocks with constant
// memory. Fails with "reading <path>: <system error>".
std::string sha256_file(const std::filesystem::path& path);

}  // namespace orik::core::integrity
