#pragma once
// What marks a shipped file as a binary: its extension, or its first bytes.
#include <string>
#include <string_view>

namespace orik::core::lint {

// The last path component after its last ".", or the whole component when it
// holds none; lower-cased.
std::string path_extension(std::string_view path);

bool is_binary_extension(std::string_view extension);
bool is_installer_extension(std::string_view extension);

struct BinaryKind {
    std::string_view name;      // "Windows PE/.exe", "Linux ELF", "macOS Mach-O"
    std::string_view platform;  // "windows", "linux", "macos"
};

// The executable format the first bytes announce, or nullptr.
const BinaryKind* binary_kind(std::string_view head);

}  // namespace orik::core::lint
