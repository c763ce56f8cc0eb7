#include "access/link_target.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>

namespace orik {

std::optional<std::string> link_target(int dir, const std::string& name) {
    // Every target the system makes fits; a longer one (some network file
    // systems) takes a larger buffer.
    std::array<char, PATH_MAX> first;
    ssize_t n = ::readlinkat(dir, name.c_str(), first.data(), first.size());
    if (n < 0) return std::nullopt;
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

}  // namespace orik
