#include "access/executable.hpp"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "util/error.hpp"

namespace orik {

std::filesystem::path current_executable() {
    // The kernel's own name for the file, read without walking the path:
    // resolving it name by name fails for a user who may not enter a
    // directory above the program, though they run it (sudo, or a checkout
    // in another user's home).
    char name[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", name, sizeof name);
    if (length < 0) throw_errno(errno);
    if (static_cast<std::size_t>(length) == sizeof name) throw_errno(ENAMETOOLONG);
    std::string_view path(name, static_cast<std::size_t>(length));
    // Renamed over or removed since it started: no name leads to it now.
    if (path.ends_with(" (deleted)")) throw_errno(ENOENT);
    return std::filesystem::path(path);
}

}  // namespace orik
