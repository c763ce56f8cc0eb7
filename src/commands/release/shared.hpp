#pragma once
// What several release verbs share: the owner check of the package routes and
// the accepted spellings of platforms and CPU arches.
#include <optional>
#include <string>
#include <string_view>

namespace orik::commands::release {

// The page segment of a package route. A bare slug is refused: those routes
// read it as something else and answer a confusing "not found". `verb` names
// the command in the refusal.
std::string pkg_seg_owned(const std::string& reference, std::string_view verb);

// "x64", "arm64", "universal" or "any" from any accepted spelling.
std::string normalize_arch(std::string_view text);

struct PlatformTag {
    std::string os;                   // "linux", "macos", "windows" or "any"
    std::optional<std::string> arch;  // present when the text had "-<arch>"
};
// "<os>" or "<os>-<arch>", each part folded to its canonical spelling.
PlatformTag split_platform(std::string_view text);
// The OS of a text that must not name an arch.
std::string normalize_platform(std::string_view text);

}  // namespace orik::commands::release
