#include "access/open_below.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "access/link_target.hpp"
#include "access/ownership.hpp"
#include "access/place_error.hpp"
#include "access/users_links.hpp"
#include "util/env.hpp"
#include "util/error.hpp"

namespace orik {
namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A directory's descriptor, only when it is a real one (not a link).
UniqueFd directory_fd(int fd) {
    struct stat st{};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
        ::close(fd);
        errno = ENOTDIR;
        return UniqueFd();
    }
    return UniqueFd(fd);
}

}  // namespace

UniqueFd open_dir(const std::filesystem::path& dir) {
    return UniqueFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

HeldDir hold_dir(const std::filesystem::path& dir) {
    HeldDir held{open_dir(dir), dir};
    if (!held.fd) throw Error::system(errno);
    return held;
}

HeldDir hold_working_dir() {
    // Opened as "." and named after: a rename of the path meanwhile changes
    // only how messages name it.
    HeldDir held = hold_dir("");
    std::error_code ec;
    held.path = std::filesystem::current_path(ec);
    if (ec) throw Error::system(ec.value());
    return held;
}

HeldDir hold_temp_dir() {
    std::optional<std::string> set = env_text("TMPDIR");
    const bool named = set && !set->empty();
    std::filesystem::path dir = named ? std::filesystem::path(*set) : std::filesystem::path("/tmp");
    HeldDir held{open_dir(dir), dir};
    if (held.fd) return held;
    const int err = errno;
    if (named)
        bail("opening the temporary directory: TMPDIR={}: {}; set TMPDIR to a directory that exists, or unset it to "
             "use /tmp",
             *set, os_error(err));
    bail("opening the temporary directory: {}: {}", dir.native(), os_error(err));
}

UniqueFd open_dir_in(int dir, const char* name) { return directory_fd(::openat(dir, name, kDirFlags)); }

UniqueFd open_dir_below(int root, const std::vector<const std::string*>& names) {
    std::string path;
    for (const std::string* n : names) path += (path.empty() ? "" : "/") + *n;
    open_how how{};
    how.flags = kDirFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return directory_fd(static_cast<int>(fd));
    // A system without it (or that forbids it): one directory at a time.
    UniqueFd at;
    for (const std::string* n : names) {
        at = open_dir_in(at ? at.get() : root, n->c_str());
        if (!at) break;
    }
    return at;
}

UniqueFd open_own_dir_in(int dir, const char* name) {
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd || (errno != ELOOP && errno != ENOTDIR)) return fd;
    // The link itself, looked at once: its owner and its target are read
    // from what was opened, so another link renamed to the name meanwhile is
    // never the one gone through.
    UniqueFd link(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!link || ::fstat(link.get(), &st) != 0) return UniqueFd();
    if (!S_ISLNK(st.st_mode) || !is_users_own(st)) {
        errno = ENOTDIR;
        return UniqueFd();
    }
    std::optional<std::string> target = link_target(link.get(), "");
    if (!target) return UniqueFd();
    return UniqueFd(::openat(dir, target->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd make_dir_in(int dir, const char* name) {
    bool made = ::mkdirat(dir, name, 0777) == 0;
    if (!made && errno != EEXIST) throw_errno(errno);
    UniqueFd fd = open_own_dir_in(dir, name);
    if (!fd) throw_errno(errno);
    if (made) give_made_dir(fd.get());
    return fd;
}

UniqueFd open_beneath(int root, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return UniqueFd(static_cast<int>(fd));
    // A system without it: one name at a time, no link and no "..".
    UniqueFd at(::fcntl(root, F_DUPFD_CLOEXEC, 3));
    std::size_t start = 0;
    while (at) {
        std::size_t slash = relative.find('/', start);
        std::string name = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? relative.size() : slash + 1;
        if (name.empty() || name == ".") {
            if (slash == std::string::npos) return UniqueFd(::openat(at.get(), ".", flags | O_CLOEXEC));
            continue;
        }
        if (name == "..") {
            errno = EXDEV;
            return UniqueFd();
        }
        if (slash == std::string::npos) return UniqueFd(::openat(at.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        at.reset(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return at;
}

LastName last_name_of(const std::filesystem::path& path) {
    std::filesystem::path named = path;
    bool directory = false;
    while (named.has_relative_path() && (named.filename().empty() || named.filename() == ".")) {
        named = named.parent_path();
        directory = true;
    }
    std::string name = named.filename().native();
    if (name.empty() || name == "..") return {.dir = std::move(named), .name = {}, .directory = true};
    return {.dir = named.parent_path(), .name = std::move(name), .directory = directory};
}

std::string find_path_failure(const std::filesystem::path& path, int err) {
    // The link as find_path judged it: "docs/" names the link docs itself.
    const LastName last = last_name_of(path);
    const std::filesystem::path link = last.dir / last.name;
    struct stat st{};
    if (err == EACCES && !last.name.empty() && ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        !users_or_roots(st))
        return unfollowed_link(st.st_uid, link);
    return os_error(err);
}

std::optional<HeldDir> nearest_reachable(const std::filesystem::path& dir) {
    for (std::filesystem::path at = dir;; at = at.parent_path()) {
        UniqueFd fd(::open(at.empty() ? "." : at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd) return HeldDir{.fd = std::move(fd), .path = at};
        if (at.empty() || at == at.root_path()) return std::nullopt;
    }
}

UniqueFd find_path(const std::filesystem::path& path) {
    // "docs/" names docs itself: the kernel would go through a link there
    // unasked, so its last name is judged as any other's.
    const LastName last = last_name_of(path);
    if (last.name.empty()) return UniqueFd(::open(last.dir.empty() ? "." : last.dir.c_str(), O_PATH | O_CLOEXEC));
    UniqueFd parent(::open(last.dir.empty() ? "." : last.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return parent;
    UniqueFd found = reach_through_own_links(parent.get(), last.name);
    return last.directory ? directory_fd(found.release()) : std::move(found);
}

}  // namespace orik
