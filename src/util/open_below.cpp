#include "util/open_below.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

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
    if (!held.fd) throw Error(os_error(errno));
    return held;
}

HeldDir hold_working_dir() {
    // Opened as "." and named after: a rename of the path meanwhile changes
    // only how messages name it.
    HeldDir held = hold_dir("");
    std::error_code ec;
    held.path = std::filesystem::current_path(ec);
    if (ec) throw Error(os_error(ec.value()));
    return held;
}

HeldDir hold_temp_dir() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) throw Error(os_error(ec.value()));
    return hold_dir(dir);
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

}  // namespace orik
