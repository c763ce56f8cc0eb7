/*
 * Folds the spellings users type for platforms and CPU arches to the few names sent to the
 * registry, and refuses package references without an owner. split_platform separates OS from arch
 * and leaves the arch to normalize_arch, and normalize_platform builds on it for places where an
 * arch is not allowed. Unknown input ends in bail, so what these functions return is always
 * canonical.
 */
#include "commands/release/shared.hpp"

#include <array>
#include <utility>

#include "commands/common.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace orik::commands::release {
namespace {

using Spelling = std::pair<std::string_view, std::string_view>;

// Matched as whole words after folding, unlike the OS prefixes below.
constexpr std::array<Spelling, 8> ARCH_SPELLINGS = {{
    {"x64", "x64"},
    {"amd64", "x64"},
    {"x86_64", "x64"},
    {"x86-64", "x64"},
    {"arm64", "arm64"},
    {"aarch64", "arm64"},
    {"universal", "universal"},
    {"any", "any"},
}};

// Only the beginning of the OS part counts (linuxmusl, darwin23, win32).
constexpr std::array<Spelling, 6> OS_PREFIXES = {{
    {"linux", "linux"},
    {"macos", "macos"},
    {"darwin", "macos"},
    {"mac", "macos"},
    {"osx", "macos"},
    {"win", "windows"},
}};

std::string folded(std::string_view text) { return ascii_lower(utf8_trim(text)); }

}  // namespace

// The refusal comes before the segment is built, so callers that want only the check can ignore
// the result.
std::string pkg_seg_owned(const std::string& reference, std::string_view verb) {
    if (!common::split_ref(reference).first)
        bail(
            "`release {}` needs an owner-qualified reference (<owner>/<slug>), got the bare slug '{}'. Bare slugs "
            "misparse on the release routes and come back as a confusing \"not found\". Find the owner with: "
            "orik-wiki discover search -q {}",
            verb, reference, reference);
    return common::pkg_path_segment(reference);
}

// " X86_64 " gives "x64", while "x86" and empty text are refused.
std::string normalize_arch(std::string_view text) {
    std::string arch = folded(text);
    for (const auto& [spelling, canonical] : ARCH_SPELLINGS)
        if (arch == spelling) return std::string(canonical);
    bail("invalid arch '{}': use x64 | arm64 | universal | any", arch);
}

PlatformTag split_platform(std::string_view text) {
    std::string platform = folded(text);
    // Only the first dash splits, so "linux-x86-64" gives "linux" and "x86-64", which becomes
    // "x64". Without a dash, substr takes the whole text as the OS.
    auto dash = platform.find('-');
    std::string os_part = platform.substr(0, dash);
    PlatformTag tag;
    // Has to match in full: "anything" is refused.
    if (os_part == "any") tag.os = "any";
    for (const auto& [prefix, canonical] : OS_PREFIXES)
        if (tag.os.empty() && os_part.starts_with(prefix)) tag.os = canonical;
    if (tag.os.empty()) bail("invalid platform '{}': use any | windows | macos | linux", text);
    // A trailing dash, as in "linux-", leaves an empty arch, which normalize_arch refuses.
    if (dash != std::string::npos) tag.arch = normalize_arch(std::string_view(platform).substr(dash + 1));
    return tag;
}

// Even "linux-any" is refused, because it names an arch.
std::string normalize_platform(std::string_view text) {
    PlatformTag tag = split_platform(text);
    if (tag.arch)
        bail(
            "'{}' names an arch ({}) but this flag sets only the platform axis: pass --platform {} and set the arch "
            "separately",
            text, *tag.arch, tag.os);
    return tag.os;
}

}  // namespace orik::commands::release
