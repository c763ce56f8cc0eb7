#include "util/own_links.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/link_target.hpp"
#include "util/put_in_place.hpp"
#include "util/write_all.hpp"

namespace orik {
namespace {

constexpr int kMostLinks = 40;

// The names of `path` in front of what is still to be gone through, in
// order; empty names and "." go.
void put_names_first(std::deque<std::string>& pending, std::string_view path) {
    std::deque<std::string> names;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        if (!name.empty() && name != ".") names.emplace_back(name);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    pending.insert(pending.begin(), names.begin(), names.end());
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where a link read as `target` leads on from: "/" for an absolute one,
// else the directory that holds the link.
bool restart_for(const std::string& target, UniqueFd& at) {
    if (!target.starts_with('/')) return true;
    at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return static_cast<bool>(at);
}

// The link open as `link` (O_PATH, through no link) read, when the user
// owns it; nothing with errno set otherwise.
std::optional<std::string> own_link_target(int link, const struct stat& st, int& links) {
    if (!owned_by_user(st)) {
        errno = EACCES;
        return std::nullopt;
    }
    if (++links > kMostLinks) {
        errno = ELOOP;
        return std::nullopt;
    }
    return link_target(link, "");
}

// One name at a time, each through no link; the user's own links read and
// gone through.
UniqueFd walk_names(int dir, std::string_view path, LastLink last) {
    std::deque<std::string> pending;
    put_names_first(pending, path);
    UniqueFd at(::fcntl(dir, F_DUPFD_CLOEXEC, 3));
    int links = 0;
    while (at && !pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        UniqueFd next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st{};
        if (!next || ::fstat(next.get(), &st) != 0) return UniqueFd();
        if (!S_ISLNK(st.st_mode) || (pending.empty() && last == LastLink::kept)) {
            at = std::move(next);
            continue;
        }
        std::optional<std::string> target = own_link_target(next.get(), st, links);
        if (!target || !restart_for(*target, at)) return UniqueFd();
        put_names_first(pending, *target);
    }
    return at;
}

// `path` without its leading "/": read from the directory, never from "/".
std::string_view relative_part(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

// What `path` names from `dir`, open with `flags`: one openat2 call where
// no link stands on the way; else the walk judges each link, and the file
// found is opened by what the walk holds, never by its name again.
UniqueFd reach(int dir, std::string_view path, int flags, LastLink last) {
    std::string rel(relative_part(path));
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, dir, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // A link on the way, or a system without openat2 (or that forbids it).
    if (errno != ELOOP && errno != ENOSYS && errno != EPERM) return UniqueFd();
    UniqueFd found = walk_names(dir, rel, last);
    if (!found || (flags & O_PATH)) return found;
    std::string self = fmt::format("/proc/self/fd/{}", found.get());
    return UniqueFd(::open(self.c_str(), (flags & ~O_NOFOLLOW) | O_CLOEXEC));
}

}  // namespace

bool owned_by_user(const struct stat& st) { return st.st_uid == ::geteuid(); }

UniqueFd reach_below(int dir, std::string_view path, LastLink last) {
    return reach(dir, path, O_PATH | (last == LastLink::kept ? O_NOFOLLOW : 0), last);
}

UniqueFd open_reached(int dir, std::string_view path, int flags) {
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

std::optional<FilePlace> place_below(int dir, std::string_view path, LastLink last) {
    std::string_view rel = relative_part(path);
    std::size_t slash = rel.rfind('/');
    FilePlace place{reach_below(dir, slash == std::string_view::npos ? "" : rel.substr(0, slash)),
                    std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1))};
    int links = 0;
    while (place.dir) {
        if (place.name.empty() || place.name == "." || place.name == "..") {
            errno = EISDIR;
            return std::nullopt;
        }
        UniqueFd entry(::openat(place.dir.get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st{};
        if (!entry) {
            if (errno == ENOENT) return place;
            return std::nullopt;
        }
        if (::fstat(entry.get(), &st) != 0) return std::nullopt;
        if (!S_ISLNK(st.st_mode) || last == LastLink::kept || !owned_by_user(st)) return place;
        std::optional<std::string> target = own_link_target(entry.get(), st, links);
        if (!target) return std::nullopt;
        std::string_view to = *target;
        while (to.size() > 1 && to.ends_with('/')) to.remove_suffix(1);
        std::size_t cut = to.rfind('/');
        UniqueFd from(::fcntl(place.dir.get(), F_DUPFD_CLOEXEC, 3));
        if (!from || !restart_for(*target, from)) return std::nullopt;
        place.dir = cut == std::string_view::npos ? std::move(from) : reach_below(from.get(), to.substr(0, cut));
        place.name = std::string(cut == std::string_view::npos ? to : to.substr(cut + 1));
    }
    return std::nullopt;
}

void replace_file_in(int dir, const std::string& name, std::string_view bytes, std::optional<unsigned> mode,
                     bool sync) {
    // The bits are the new file's before any byte is: another user who can
    // rename entries here may take its name meanwhile, never a readable copy
    // of a file only its owner may read.
    struct stat st{};
    if (!mode && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    TempBeside file(dir, name, mode);
    write_all(file.fd(), bytes);
    if (sync && ::fsync(file.fd()) != 0) throw_errno(errno);
    file.put();
}

void write_through_own_link(int dir, std::string_view path, std::string_view bytes, std::optional<unsigned> mode) {
    std::optional<FilePlace> place = place_below(dir, path, LastLink::followed);
    if (!place) throw_errno(errno);
    replace_file_in(place->dir.get(), place->name, bytes, mode);
}

}  // namespace orik
