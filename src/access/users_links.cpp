#include "access/users_links.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/link_target.hpp"
#include "access/ownership.hpp"
#include "access/put_in_place.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"

namespace orik {
namespace {

constexpr int kMostLinks = 40;

// Where a walk stands and how many links it went through on the way.
struct Way {
    UniqueFd at;
    int links = 0;
};

Way way_from(int dir) { return Way{.at = UniqueFd(::fcntl(dir, F_DUPFD_CLOEXEC, 3))}; }

// The names of `path` put in front of `pending`, in order; "" and "." go.
void put_names_first(std::deque<std::string>& pending, std::string_view path) {
    std::deque<std::string> names;
    for (std::string_view part : PathParts(path))
        if (!part.empty() && part != ".") names.emplace_back(part);
    pending.insert(pending.begin(), names.begin(), names.end());
}

// The target of the link open as `link` (O_PATH), counted on `way`, when
// the user owns it; nothing, with errno set, otherwise. `way` then stands
// where the target is read from: "/" for an absolute one, else where it
// stood, in the directory holding the link.
std::optional<std::string> own_link_target(int link, const struct stat& st, Way& way) {
    if (!users_or_roots(st)) {
        errno = EACCES;
        return std::nullopt;
    }
    if (++way.links > kMostLinks) {
        errno = ELOOP;
        return std::nullopt;
    }
    std::optional<std::string> target = link_target(link, "");
    if (target && target->starts_with('/')) {
        way.at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!way.at) return std::nullopt;
    }
    return target;
}

// Goes from where `way` stands through the names of `path`, one at a time
// and each through no link, the user's own links read and gone through (at
// the last name too, unless `last` keeps it); false, with errno set, when it
// cannot.
bool walk(Way& way, std::string_view path, LastLink last = LastLink::followed) {
    std::deque<std::string> pending;
    put_names_first(pending, path);
    while (way.at && !pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        UniqueFd next(::openat(way.at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st{};
        if (!next || ::fstat(next.get(), &st) != 0) return false;
        if (!S_ISLNK(st.st_mode) || (pending.empty() && last == LastLink::kept)) {
            way.at = std::move(next);
            continue;
        }
        std::optional<std::string> target = own_link_target(next.get(), st, way);
        if (!target) return false;
        put_names_first(pending, *target);
    }
    return static_cast<bool>(way.at);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `path` without its leading "/": read from the directory, never from "/".
std::string_view relative_part(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

// What `path` names from `dir`, open with `flags`: one openat2 call where no
// link stands on the way; else the walk judges each link, and what it finds
// is opened through what it holds, never by its name again.
UniqueFd reach(int dir, std::string_view path, int flags, LastLink last) {
    std::string rel(relative_part(path));
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, dir, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // A link on the way, or a system without openat2 (or that forbids it).
    if (errno != ELOOP && errno != ENOSYS && errno != EPERM) return UniqueFd();
    Way way = way_from(dir);
    if (!walk(way, rel, last)) return UniqueFd();
    return (flags & O_PATH) ? std::move(way.at) : reopen(way.at.get(), flags & ~O_NOFOLLOW);
}

}  // namespace

UniqueFd reach_through_own_links(int dir, std::string_view path, LastLink last) {
    return reach(dir, path, O_PATH | (last == LastLink::kept ? O_NOFOLLOW : 0), last);
}

UniqueFd reopen(int path_fd, int flags) {
    std::string self = fmt::format("/proc/self/fd/{}", path_fd);
    return UniqueFd(::open(self.c_str(), flags | O_CLOEXEC));
}

UniqueFd open_through_own_links(int dir, std::string_view path, int flags) {
    return reach(dir, path, flags & ~O_NOFOLLOW, LastLink::followed);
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
    Way way = way_from(dir);
    FileSpot spot{.dir = UniqueFd(), .name = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1))};
    if (slash != std::string_view::npos && !walk(way, rel.substr(0, slash))) return std::nullopt;
    while (way.at) {
        if (!is_name_below(spot.name)) {
            errno = EISDIR;
            return std::nullopt;
        }
        UniqueFd entry(::openat(way.at.get(), spot.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry && errno != ENOENT) return std::nullopt;
        struct stat st{};
        if (entry && ::fstat(entry.get(), &st) != 0) return std::nullopt;
        if (!entry || !S_ISLNK(st.st_mode) || last == LastLink::kept || !users_or_roots(st)) {
            spot.dir = std::move(way.at);
            return spot;
        }
        std::optional<std::string> target = own_link_target(entry.get(), st, way);
        if (!target) return std::nullopt;
        std::string_view to = *target;
        while (to.size() > 1 && to.ends_with('/')) to.remove_suffix(1);
        std::size_t cut = to.rfind('/');
        spot.name = std::string(cut == std::string_view::npos ? to : to.substr(cut + 1));
        if (cut != std::string_view::npos && !walk(way, to.substr(0, cut))) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<uid_t> unfollowed_link_owner(int dir, std::string_view path) {
    std::optional<FileSpot> spot = spot_through_own_links(dir, path, LastLink::kept);
    struct stat st{};
    if (!spot || ::fstatat(spot->dir.get(), spot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode) || users_or_roots(st))
        return std::nullopt;
    return st.st_uid;
}

void write_through_own_links(int dir, std::string_view path, std::string_view bytes, std::optional<unsigned> mode) {
    std::optional<FileSpot> spot = spot_through_own_links(dir, path);
    if (!spot) throw_errno(errno);
    replace_file_in(spot->dir.get(), spot->name, bytes, mode);
}

}  // namespace orik
