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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `path` without its leading "/": read from the directory, never from "/".
std::string_view relative_part(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

Resolve own_links(int flags, LastLink last = LastLink::followed) {
    return {.links = Links::users_or_roots, .last = last, .flags = flags};
}

// The directory `path` names from `dir` (from "/" when it is absolute), as
// an O_PATH descriptor reached through the user's own links.
UniqueFd own_dir_at(int dir, std::string_view path) {
    return resolve_fd(dir, path, own_links(O_PATH | O_DIRECTORY));
}

}  // namespace

UniqueFd reach_through_own_links(int dir, std::string_view path, LastLink last) {
    return resolve_fd(dir, relative_part(path), own_links(O_PATH, last));
}

UniqueFd reopen(int path_fd, int flags) {
    std::string self = fmt::format("/proc/self/fd/{}", path_fd);
    return UniqueFd(::open(self.c_str(), flags | O_CLOEXEC));
}

UniqueFd open_through_own_links(int dir, std::string_view path, int flags) {
    return resolve_fd(dir, relative_part(path), own_links(flags & ~O_NOFOLLOW));
}

bool lies_within(int dir, int root) {
    struct stat top{}, here{};
    if (::fstat(root, &top) != 0 || ::fstat(dir, &here) != 0) return false;
    UniqueFd at;
    // Deeper than any path the system can name: something is wrong.
    for (int depth = 0; depth < 4096; ++depth) {
        if (same_file(here, top)) return true;
        UniqueFd up(::openat(at ? at.get() : dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above{};
        if (!up || ::fstat(up.get(), &above) != 0 || same_file(above, here)) return false;
        at = std::move(up);
        here = above;
    }
    return false;
}

std::optional<FileSpot> spot_through_own_links(int dir, std::string_view path, LastLink last) {
    std::string_view rel = relative_part(path);
    std::size_t slash = rel.rfind('/');
    FileSpot spot{.dir = own_dir_at(dir, slash == std::string_view::npos ? "" : rel.substr(0, slash)),
                  .name = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1))};
    for (int links = 0; spot.dir;) {
        if (!is_name_below(spot.name)) {
            errno = EISDIR;
            return std::nullopt;
        }
        // The entry at the name, looked at once: a link is judged, and its
        // target read, from what was opened.
        UniqueFd entry(::openat(spot.dir.get(), spot.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry && errno != ENOENT) return std::nullopt;
        struct stat st{};
        if (entry && ::fstat(entry.get(), &st) != 0) return std::nullopt;
        if (!entry || !S_ISLNK(st.st_mode) || last == LastLink::kept || !users_or_roots(st)) return spot;
        if (++links > kMostLinks) {
            errno = ELOOP;
            return std::nullopt;
        }
        std::optional<std::string> target = link_target(entry.get(), "");
        if (!target) return std::nullopt;
        std::string_view to = *target;
        while (to.size() > 1 && to.ends_with('/')) to.remove_suffix(1);
        std::size_t cut = to.rfind('/');
        spot.name = std::string(cut == std::string_view::npos ? to : to.substr(cut + 1));
        if (cut != std::string_view::npos) spot.dir = own_dir_at(spot.dir.get(), cut == 0 ? "/" : to.substr(0, cut));
    }
    return std::nullopt;
}

std::optional<uid_t> unfollowed_link_owner(int dir, std::string_view path, UniqueFd* holder) {
    UniqueFd found = resolve_fd(dir, relative_part(path), own_links(O_PATH, LastLink::kept));
    struct stat st{};
    if (!found || ::fstat(found.get(), &st) != 0 || !S_ISLNK(st.st_mode) || users_or_roots(st)) return std::nullopt;
    if (holder)
        if (std::optional<FileSpot> spot = spot_through_own_links(dir, path, LastLink::kept)) *holder = std::move(spot->dir);
    return st.st_uid;
}

void write_through_own_links(int dir, std::string_view path, std::string_view bytes, std::optional<unsigned> mode) {
    std::optional<FileSpot> spot = spot_through_own_links(dir, path);
    if (!spot) throw_errno(errno);
    replace_file_in(spot->dir.get(), spot->name, bytes, mode);
}

}  // namespace orik
