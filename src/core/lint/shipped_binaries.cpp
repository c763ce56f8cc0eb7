#include "core/lint/shipped_binaries.hpp"

#include <algorithm>
#include <array>

#include "util/case_map.hpp"

namespace orik::core::lint {
namespace {

constexpr std::array<std::string_view, 21> kBinaryExtensions = {
    "so",  "gz",  "7z",  "exe", "dll", "dmg", "deb", "rpm",  "zip",  "tar",   "tgz",
    "bz2", "rar", "bin", "app", "msi", "pkg", "node", "wasm", "dylib", "appimage",
};
constexpr std::array<std::string_view, 8> kInstallerExtensions = {"exe", "msi", "dmg", "pkg",
                                                                  "deb", "rpm", "app", "appimage"};

constexpr BinaryKind kWindows = {"Windows PE/.exe", "windows"};
constexpr BinaryKind kLinux = {"Linux ELF", "linux"};
constexpr BinaryKind kMac = {"macOS Mach-O", "macos"};

constexpr std::string_view kElf = "\x7f" "ELF";
constexpr std::array<std::string_view, 5> kMachO = {"\xce\xfa\xed\xfe", "\xcf\xfa\xed\xfe", "\xfe\xed\xfa\xce",
                                                    "\xfe\xed\xfa\xcf", "\xca\xfe\xba\xbe"};

bool contains(auto& list, std::string_view value) { return std::find(list.begin(), list.end(), value) != list.end(); }

}  // namespace

std::string path_extension(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    return utf8_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

bool is_binary_extension(std::string_view extension) { return contains(kBinaryExtensions, extension); }
bool is_installer_extension(std::string_view extension) { return contains(kInstallerExtensions, extension); }

const BinaryKind* binary_kind(std::string_view head) {
    // Checked in this order: a PE header wins over anything that might follow it.
    if (head.starts_with("MZ")) return &kWindows;
    if (head.size() < 4) return nullptr;
    std::string_view magic = head.substr(0, 4);
    if (magic == kElf) return &kLinux;
    if (contains(kMachO, magic)) return &kMac;
    return nullptr;
}

}  // namespace orik::core::lint
