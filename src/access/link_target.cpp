/*
 * Reads a link's text with readlinkat, retrying in a larger buffer while the text might be cut
 * short, and builds the dangling-link test on that read.
 */
#include "access/link_target.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace orik {

std::optional<std::string> link_target(int dir, const std::string& name) {
    // Every target the system makes fits; a longer one (some network file
    // systems) takes a larger buffer.
    std::array<char, PATH_MAX> first;
    ssize_t n = ::readlinkat(dir, name.c_str(), first.data(), first.size());
    if (n < 0) return std::nullopt;
    // readlinkat cuts long text silently and adds no terminator, so a full buffer proves nothing:
    // with 4096 bytes, 4095 is accepted, 4096 read again into 8192.
    if (static_cast<std::size_t>(n) < first.size()) return std::string(first.data(), static_cast<std::size_t>(n));
    std::string target(2 * first.size(), '\0');
    for (;;) {
        n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::optional<std::string> dangling_link_target(int dir, const std::string& name) {
    std::optional<std::string> target = link_target(dir, name);
    struct stat st{};
    // Flags 0 follow the link. Reading it first rules out a name that is itself missing, which
    // gives ENOENT too; a loop or a refused search yields nothing.
    if (!target || ::fstatat(dir, name.c_str(), &st, 0) == 0 || errno != ENOENT) return std::nullopt;
    return target;
}

std::optional<std::string> dangling_link_target(const std::filesystem::path& path) {
    return dangling_link_target(AT_FDCWD, path.native());
}

}  // namespace orik
