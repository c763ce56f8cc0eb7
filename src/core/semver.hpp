#pragma once
// Version arithmetic of packages: MAJOR.MINOR.PATCH with an optional
// pre-release part, ordering, dependency ranges and the next version.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orik::core::semver {

struct ParsedVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::optional<std::string> pre;  // without its leading "-"; build metadata is dropped
};

// Absent when the text (trimmed of white space) is not a version.
std::optional<ParsedVersion> parse(std::string_view text);

// Orders two version texts; texts that are not both versions compare byte-wise.
// Mixing versions and non-versions gives no consistent order: use it to compare
// pairs, never as a sort predicate.
std::strong_ordering cmp(std::string_view a, std::string_view b);

// Orders two pre-release parts identifier by identifier.
std::strong_ordering cmp_prerelease(std::string_view a, std::string_view b);

// Whether `version` satisfies `range` ("", "latest", "*", "~X.Y.Z", "^X.Y.Z"
// or an exact version); absent when either cannot be read.
std::optional<bool> range_includes(std::string_view range, std::string_view version);

// The next version for `kind` (patch, minor, major, premajor, preminor,
// prepatch, prerelease, or an explicit version). Throws orik::Error when the
// current version is not valid, the kind is unknown, or a number would go
// past the largest 64-bit value.
std::string bump(std::string_view current, std::string_view kind);

}  // namespace orik::core::semver
