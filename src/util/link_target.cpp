/*
 * Reads the target of a symbolic link named relative to an open directory; any failure gives
 * nullopt.
 */
#include "util/link_target.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace orik {

std::optional<std::string> link_target(int dir, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        // readlinkat cuts a long target without an error, so a full buffer proves nothing: 256
        // bytes out of 256 means another try with 512.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace orik
