#pragma once
// The two repairs the lint can make without changing what the author wrote:
// a billboard hero moved to the image shape, and SKILL.md front-matter values
// that strict YAML rejects rewritten as folded block scalars.
#include <optional>
#include <string>
#include <string_view>

#include "access/users_links.hpp"

namespace orik::core::lint {

// Rewrites package.json of the open package directory `dir` when its hero
// has the billboard shape and returns a one-line notice; nothing when nothing
// changed, also on any failure.
std::optional<std::string> fix_hero_shape(int dir);

// The whole document with its colon-holding "name" and "description" values
// written as ">-" block scalars; nothing when the block parses already or no
// such line exists. The text from the closing line on is returned byte for byte.
std::optional<std::string> fix_frontmatter(std::string_view text);

// Where a fix may write the package file `rel` of the open package directory
// `dir`: the file itself, reached through the user's own links only, when it
// is a regular file in a directory that lies within the package; nothing
// otherwise. A link out of the package must never let a fix rewrite someone
// else's file.
std::optional<FileSpot> fix_target(int dir, std::string_view rel);

// Why the package file `rel` of the open package directory `dir`, which is
// there to be read, has no fix_target, for a message that must not advise a
// fix that cannot be made: it is another user's link (unfollowed_link), or
// it leads out of the package through a link. Nothing when it has a target,
// or is no file the lint reads.
std::optional<std::string> why_not_fixable(int dir, std::string_view rel);

// The whole text of a fix target; nothing when it is no regular file now.
std::optional<std::string> read_fix_target(const FileSpot& target);

// Replaces a fix target whole, through a temporary file beside it and a
// rename, keeping its permission bits: a link that turned up at its name
// since fix_target looked is replaced, never written through. Fails with the
// bare system error.
void rewrite_fix_target(const FileSpot& target, std::string_view bytes);

}  // namespace orik::core::lint
