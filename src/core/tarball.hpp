#pragma once
// Which files of a package directory belong to the package, and the package
// tarball packed from them by the system `tar`.
//
// A package path is a file's path relative to the package directory, its
// components joined by "/", without a leading "/" or "./".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/manifest.hpp"
#include "util/json.hpp"
#include "util/regex.hpp"

namespace orik::core::tarball {

// ---- File collection ------------------------------------------------------

// The package's files: a depth-first walk in byte order of names without the
// built-in leftovers (.git, node_modules, .DS_Store, *.tgz ...), filtered by
// the ignore rules and, when the manifest has a "files" array, by its globs
// plus the files that are always kept. Symbolic links are never followed or
// collected. Never fails: what cannot be read is skipped.
std::vector<std::string> collect_files(const std::filesystem::path& dir, const manifest::Manifest& manifest);

// A "files" glob as an expression over a whole package path: "*" and "?" stay
// within one component, "**" crosses them. A glob that cannot be compiled
// matches no path.
Regex glob_to_re(std::string_view glob);
// glob_to_re of each entry, in order.
std::vector<Regex> compile_file_globs(const std::vector<std::string>& entries);

// The hero image paths of the manifest: "hero"."path" then "hero"."screenshot",
// each without its leading "./".
std::vector<std::string> hero_asset_paths(const Json& manifest_json);

// Page-asset media, left out of the tarball unless asked for: the hero images
// (unless keep_hero), videos (.mp4, .webm, .mov) and the top-level screenshots/.
bool is_excluded_media(std::string_view path, const std::vector<std::string>& hero_paths, bool keep_hero);

// ---- Tarball --------------------------------------------------------------

struct TierSplit {
    std::vector<std::string> shipped;         // packed into the tarball
    std::vector<std::string> dev_skills;      // under dev-skills/, never packed
    std::vector<std::string> publish_skills;  // under publish-skills/, never packed
    std::vector<std::string> excluded_media;  // left out as page-asset media
};

// Sorts collected paths into the tiers; without include_media the shipped
// tier loses the media that is_excluded_media names.
TierSplit split_tiers(const std::vector<std::string>& collected, const Json& manifest_json, bool include_media,
                      bool keep_hero);

// Packs the shipped files of `dir` with `tar czf` into `out`, or into
// temp_path("<slug>-<version>.tgz") without one. The output itself never
// ships, and replaces what was there only once `tar` has succeeded (a failed
// build leaves the old file and no partial one). Members are "./" plus each
// package path, in collection order. Throws
// orik::Error when nothing would ship, when a file name cannot be passed to
// `tar` faithfully, or when `tar` cannot run or fails.
std::pair<std::filesystem::path, TierSplit> build_tarball(const std::filesystem::path& dir, std::string_view slug,
                                                          std::string_view version,
                                                          const manifest::Manifest& manifest,
                                                          const std::optional<std::filesystem::path>& out,
                                                          bool include_media, bool keep_hero);

// "<temp dir>/orik-wiki-<pid>-<nanoseconds since the epoch>-<name>"; creates nothing.
std::filesystem::path temp_path(std::string_view name);

}  // namespace orik::core::tarball
