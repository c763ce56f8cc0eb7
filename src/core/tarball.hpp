#pragma once
// Which files of a package directory belong to the package, and the package
// tarball packed from them by the system `tar`.
//
// A package path is a file's path relative to the package directory, its
// components joined by "/", without a leading "/" or "./".
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/private_dir.hpp"
#include "access/unique_fd.hpp"
#include "core/manifest.hpp"
#include "util/json.hpp"
#include "util/regex.hpp"

namespace orik::core::tarball {

// ---- File collection ------------------------------------------------------

// The package's files: a depth-first walk in byte order of names without the
// built-in leftovers (.git, node_modules, .DS_Store, *.tgz ...), filtered by
// the ignore rules and, when the manifest has a "files" array, by its globs
// plus the files that are always kept. Symbolic links are never followed or
// collected; the ignore files are read and the always-kept files looked for
// as RegularFile reaches a path below a directory. What cannot be read is
// skipped; a directory more levels below `dir` than any walk goes
// (kMaxWalkDepth) fails it with TooDeep.
std::vector<std::string> collect_files(int dir, const manifest::Manifest& manifest);

// The tag of the private directory a tarball build works in (see
// PrivateDir): the collection never enters one.
inline constexpr std::string_view kWorkDirTag = "pack";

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

// Where a tarball build puts the tarball: at `name` in the open directory
// `dir`, held by the caller, or without a name, reached only through the
// descriptor the build gives (the build works in `dir` all the same).
// Messages name it `shown`.
struct TarballPlace {
    int dir = -1;
    std::optional<std::string> name;
    std::filesystem::path shown;
};

// A tarball built, and the private directory it was packed in, which
// holds it (a second name for it where it was put at a name) until the
// tarball is closed: a file system that makes no unnamed files (a FUSE
// mount) keeps a file removed while open as a hidden entry, and the
// directory holding it then could not be removed.
struct Tarball {
    std::unique_ptr<PrivateDir> work;  // declared first: closed after `fd`
    UniqueFd fd;                       // the tarball packed, open for reading at its start
    TierSplit split;

    // Closes the tarball, then removes the directory it was packed in.
    void close() {
        fd.reset();
        work.reset();
    }
};

// Packs the shipped files of the open package directory `dir` with `tar czf`
// into a tarball put at `place`. `tar` reads them in a private directory of
// the run (made in the place's directory) where each is the very file the
// collection found, reached through no link, whatever anyone renames in the
// package directory meanwhile; it writes the tarball there too, so a named
// place gets a whole tarball put in by its descriptor, replacing what was
// there only once `tar` has succeeded, and a link another user laid at the
// name is replaced, never written through. An earlier tarball at the
// place's name is never packed. Members are "./" plus each package path, in
// collection order, recorded as `tar` records them from the disk. Throws
// orik::Error when nothing would ship, when a file name cannot be passed to
// `tar` faithfully, when a shipped file is no longer one, or when `tar`
// cannot run or fails.
Tarball build_tarball(int dir, const manifest::Manifest& manifest, const TarballPlace& place, bool include_media,
                      bool keep_hero);

}  // namespace orik::core::tarball
