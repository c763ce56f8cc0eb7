#include "util/open_below.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "util/users_links.hpp"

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

bool is_link(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
}

// `fd`, unless it is a link that an O_PATH open took for itself: then none,
// with errno ELOOP, as every other open gives for it.
UniqueFd not_a_link(UniqueFd fd) {
    if (fd && is_link(fd.get())) {
        fd.reset();
        errno = ELOOP;
    }
    return fd;
}

// The directory `name` in `dir` as an O_PATH descriptor; none, with errno
// ELOOP for a link and ENOTDIR for anything else, as openat2 tells them.
UniqueFd directory_on_the_way(int dir, const char* name) {
    UniqueFd fd(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (S_ISDIR(st.st_mode)) return fd;
    errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return UniqueFd();
}

}  // namespace

UniqueFd open_dir(const std::filesystem::path& dir) {
    return UniqueFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

UniqueFd open_below(int root, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return not_a_link(UniqueFd(static_cast<int>(fd)));
    // A system without it (or that forbids it): one name at a time, keeping
    // the directories on the way so that ".." goes back to the one before,
    // never through the file system's own "..".
    if (!relative.empty() && relative.front() == '/') {
        errno = EXDEV;
        return UniqueFd();
    }
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t slash = std::min(relative.find('/', start), relative.size());
        std::string name = relative.substr(start, slash - start);
        if (!name.empty() && name != ".") names.push_back(std::move(name));
        start = slash + 1;
    }
    std::vector<UniqueFd> way;
    way.emplace_back(::fcntl(root, F_DUPFD_CLOEXEC, 3));
    for (std::size_t i = 0; i < names.size() && way.back(); ++i) {
        bool last = i + 1 == names.size();
        if (names[i] == "..") {
            if (way.size() == 1) {
                errno = EXDEV;
                return UniqueFd();
            }
            way.pop_back();
        } else if (last) {
            return not_a_link(UniqueFd(::openat(way.back().get(), names[i].c_str(), flags | O_NOFOLLOW | O_CLOEXEC)));
        } else {
            way.push_back(directory_on_the_way(way.back().get(), names[i].c_str()));
        }
    }
    if (!way.back()) return UniqueFd();
    return reopen(way.back().get(), flags);
}

UniqueFd find_path(const std::filesystem::path& path) {
    return UniqueFd(::open(path.empty() ? "." : path.c_str(), O_PATH | O_CLOEXEC));
}

}  // namespace orik
