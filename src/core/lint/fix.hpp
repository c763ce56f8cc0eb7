#pragma once
// The two repairs the lint can make without changing what the author wrote:
// a billboard hero moved to the image shape, and SKILL.md front-matter values
// that strict YAML rejects rewritten as folded block scalars.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orik::core::lint {

// Rewrites package.json of `dir` when its hero has the billboard shape and
// returns a one-line notice; nothing when nothing changed, also on any failure.
std::optional<std::string> fix_hero_shape(const std::filesystem::path& dir);

// The whole document with its colon-holding "name" and "description" values
// written as ">-" block scalars; nothing when the block parses already or no
// such line exists. The text from the closing line on is returned byte for byte.
std::optional<std::string> fix_frontmatter(std::string_view text);

// Where a fix may write `path`: its real path (links resolved) when that is a
// regular file inside the real package directory; nothing otherwise. A link
// out of the package must never let a fix rewrite someone else's file.
std::optional<std::filesystem::path> fix_target(const std::filesystem::path& dir, const std::filesystem::path& path);

// Replaces the file at a fix target of the package `dir` whole, through a
// temporary file and a rename, keeping its permission bits and never leaving
// the package; fails with "writing {path}: ...".
void rewrite_fix_target(const std::filesystem::path& dir, const std::filesystem::path& target, std::string_view bytes);

}  // namespace orik::core::lint
