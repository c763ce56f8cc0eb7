#pragma once
// What a rule family sees of one lint run: the package directory, its
// manifest and type, the publish tree, and the only ways it may read files.
// Package directories are untrusted: the readers take regular files only,
// never block on a FIFO, never read past their cap, and never throw. For the
// same reason families parse JSON only with parse_or_discarded (depth guard)
// and match text only through util/regex (RE2, linear time): a crafted README
// must not hang the lint.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/dir_list.hpp"
#include "access/regular_file.hpp"
#include "access/unique_fd.hpp"
#include "core/manifest.hpp"
#include "util/json.hpp"

namespace orik::core::lint {

// Metadata of a path, the user's own links followed; `symlink` tells
// whether the name itself is a link.
struct FileStat {
    EntryKind kind = EntryKind::other;  // file, directory or other (never symlink)
    std::uint64_t size = 0;
    unsigned mode = 0;  // permission bits
    bool symlink = false;
    // Together they name the file itself, whichever link led to it.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The package directory is held open for the run: every path a rule names
// is reached from it one name at a time, following the user's own links and
// never another user's (see users_links), whatever is renamed meanwhile.
class Context {
public:
    // Over the open package directory `dir` (the context holds a copy of
    // the descriptor), which messages and the interface linter name `path`.
    Context(int dir, std::filesystem::path path, const manifest::Manifest& manifest);
    // Over the directory at `path`, opened once here; one that cannot be
    // opened reads as empty.
    Context(const std::filesystem::path& path, const manifest::Manifest& manifest);

    const std::filesystem::path& dir() const { return dir_; }
    int fd() const { return fd_.get(); }
    const manifest::Manifest& manifest() const { return manifest_; }
    // The manifest document (normally an object).
    const Json& json() const { return manifest_.json; }
    // The manifest's "type" when it is a string, else "" (matches no type).
    const std::string& type() const { return type_; }

    // The package paths `collect_files` gives for this directory and manifest,
    // collected once per run; empty where they cannot be, but its TooDeep
    // passes on.
    const std::vector<std::string>& publish_tree() const;

    // A relative name is read below the directory even when it begins with
    // "/": a name such as "/x" from the manifest stays inside.

    // The whole file when it is a regular file of at most `cap` bytes.
    std::optional<std::string> read_text(std::string_view rel, std::uint64_t cap = kRegularFileCeiling) const;
    // At most the first `n` bytes of a regular file.
    std::optional<std::string> read_head(std::string_view rel, std::uint64_t n) const;
    // The regular file, open.
    std::optional<RegularFile> open_file(std::string_view rel) const;
    // Metadata; nullopt when there is none (missing, dangling link, another
    // user's link, no permission).
    std::optional<FileStat> stat(std::string_view rel) const;
    // The entries of a directory ("" is the package directory) sorted by name
    // bytes; empty when it cannot be listed.
    std::vector<DirEntry> list_dir(std::string_view rel) const;
    // Whether `rel` reaches a directory strictly inside the package directory.
    bool leads_inside(std::string_view rel) const;

private:
    UniqueFd fd_;
    std::filesystem::path dir_;
    const manifest::Manifest& manifest_;
    std::string type_;
    mutable std::optional<std::vector<std::string>> publish_tree_;
};

// A message template filled in: each "{}" takes the next argument, "{N}" the
// argument at position N; every other brace (and a placeholder without its
// argument) stays as written.
std::string fill(std::string_view text, const std::vector<std::string>& args);

}  // namespace orik::core::lint
