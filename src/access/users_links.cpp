/*
 * Turns paths into descriptors or file places below an open directory, going through a link only
 * where the user or root owns it. Lookups drop the leading slashes and leave the walk to the
 * resolver, under one link policy. Writing first settles the directory and final name, then
 * replaces the file through that descriptor. Failed lookups report through errno, so callers must
 * read it at once.
 */
#include "access/users_links.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/link_target.hpp"
#include "access/ownership.hpp"
#include "access/put_in_place.hpp"
#include "access/resolve_below.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"

namespace orik {
namespace {

// `path` without its leading "/": read from the directory, never from "/".
std::string_view relative_part(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

Resolve own_links(int flags, AtLast last = AtLast::followed) {
    return {.links = Links::users_or_roots, .last = last, .flags = flags};
}

}  // namespace

UniqueFd reach_through_own_links(int dir, std::string_view path, AtLast last) {
    return resolve_fd(dir, relative_part(path), own_links(O_PATH, last));
}

UniqueFd reopen(int path_fd, int flags) {
    // The /proc entry is itself a link, so O_NOFOLLOW in `flags` would make this open fail.
    // `path_fd` stays the caller's to close.
    std::string self = fmt::format("/proc/self/fd/{}", path_fd);
    return UniqueFd(::open(self.c_str(), flags | O_CLOEXEC));
}

UniqueFd open_through_own_links(int dir, std::string_view path, int flags) {
    return resolve_fd(dir, relative_part(path), own_links(flags & ~O_NOFOLLOW));
}

std::optional<FileSpot> spot_through_own_links(int dir, std::string_view path, AtLast last) {
    // Without a "/", rfind gives npos and npos + 1 wraps to 0, so all of "a" is checked; "a/"
    // leaves an empty name.
    const std::string_view rel = relative_part(path);
    // "a/", "a/." and "a/.." name a directory, not a file's place.
    if (!is_name_below(rel.substr(rel.rfind('/') + 1))) {
        errno = EISDIR;
        return std::nullopt;
    }
    Resolved r = resolve_below(dir, rel, {.links = Links::users_or_roots, .last = last, .parent = true});
    // What stands at the last name is the place itself, or missing there,
    // or another user's link there, which a file put there replaces.
    const bool at_last = r.parent && (r || r.error == ENOENT || r.last_link_owner);
    if (at_last) return FileSpot{.dir = std::move(r.parent), .name = std::move(r.name)};
    // An entry found without a parent directory leaves nowhere to put a file.
    errno = r ? EISDIR : r.error;
    return std::nullopt;
}

std::optional<uid_t> unfollowed_link_owner(int dir, std::string_view path, UniqueFd* holder) {
    UniqueFd found = resolve_fd(dir, relative_part(path), own_links(O_PATH, AtLast::kept));
    struct stat st{};
    if (!found || ::fstat(found.get(), &st) != 0 || !S_ISLNK(st.st_mode) || users_or_roots(st)) return std::nullopt;
    // A second walk finds the directory; if it fails, `holder` is left untouched and the owner is
    // still returned.
    if (holder)
        if (std::optional<FileSpot> spot = spot_through_own_links(dir, path, AtLast::kept))
            *holder = std::move(spot->dir);
    return st.st_uid;
}

void write_through_own_links(int dir, std::string_view path, std::string_view bytes, std::optional<unsigned> mode) {
    std::optional<FileSpot> spot = spot_through_own_links(dir, path);
    if (!spot) throw_errno(errno);
    replace_file_in(spot->dir.get(), spot->name, bytes, mode);
}

}  // namespace orik
