#include "util/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/utf8.hpp"

namespace orik {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !utf8_valid(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

}  // namespace orik
