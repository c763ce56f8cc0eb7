#include "util/users_links.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string_view>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/link_target.hpp"
#include "util/path_parts.hpp"
#include "util/put_in_place.hpp"
#include "util/write_all.hpp"

namespace orik {
namespace {

constexpr int kMostLinks = 40;

// Where a walk stands and how many links it went through on the way.
struct Way {
    UniqueFd at;
    int links = 0;
};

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
    if (!is_users_own(st)) {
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
// and each through no link, the user's own links read and gone through;
// false, with errno set, when it cannot.
bool walk(Way& way, std::string_view path) {
    std::deque<std::string> pending;
    put_names_first(pending, path);
    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        UniqueFd next(::openat(way.at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st{};
        if (!next || ::fstat(next.get(), &st) != 0) return false;
        if (!S_ISLNK(st.st_mode)) {
            way.at = std::move(next);
            continue;
        }
        std::optional<std::string> target = own_link_target(next.get(), st, way);
        if (!target) return false;
        put_names_first(pending, *target);
    }
    return true;
}

Way way_from(int dir) { return Way{.at = UniqueFd(::fcntl(dir, F_DUPFD_CLOEXEC, 3))}; }

}  // namespace

bool is_users_own(const struct stat& st) { return st.st_uid == ::geteuid(); }

UniqueFd reach_through_own_links(int dir, const std::string& name) {
    Way way = way_from(dir);
    if (!way.at) return UniqueFd();
    if (!is_name_below(name)) {
        errno = EINVAL;
        return UniqueFd();
    }
    return walk(way, name) ? std::move(way.at) : UniqueFd();
}

UniqueFd reopen(int path_fd, int flags) {
    std::string self = fmt::format("/proc/self/fd/{}", path_fd);
    return UniqueFd(::open(self.c_str(), flags | O_CLOEXEC));
}

std::optional<FileSpot> spot_through_own_links(int dir, const std::string& name) {
    Way way = way_from(dir);
    FileSpot spot{.dir = UniqueFd(), .name = name};
    while (way.at) {
        if (!is_name_below(spot.name)) {
            errno = EISDIR;
            return std::nullopt;
        }
        UniqueFd entry(::openat(way.at.get(), spot.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry && errno != ENOENT) return std::nullopt;
        struct stat st{};
        if (entry && ::fstat(entry.get(), &st) != 0) return std::nullopt;
        if (!entry || !S_ISLNK(st.st_mode) || !is_users_own(st)) {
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

void write_through_own_links(int dir, const std::string& name, std::string_view bytes, std::optional<unsigned> mode) {
    std::optional<FileSpot> spot = spot_through_own_links(dir, name);
    if (!spot) throw_errno(errno);
    struct stat st{};
    if (!mode && ::fstatat(spot->dir.get(), spot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    TempBeside file(spot->dir.get(), spot->name, mode);
    write_all(file.fd(), bytes);
    if (::fsync(file.fd()) != 0) throw_errno(errno);
    file.put();
}

std::optional<std::string> read_through_own_links(int dir, const std::string& name) {
    UniqueFd found = reach_through_own_links(dir, name);
    struct stat st{};
    if (!found || ::fstat(found.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    UniqueFd file = reopen(found.get(), O_RDONLY | O_NOCTTY);
    if (!file) return std::nullopt;
    try {
        return read_to_end(file.get());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace orik
