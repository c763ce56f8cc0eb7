/*
 * Reads text from the environment, and finds the home directory there or, failing that, in the
 * user database.
 */
#include "util/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/account_lookup.hpp"
#include "util/utf8.hpp"

namespace orik {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !utf8_valid(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    // HOME is taken as raw bytes, without the UTF-8 check of env_text.
    if (home && *home) return std::filesystem::path(home);
    std::vector<char> buffer;
    passwd entry{};
    passwd* found = nullptr;
    auto find = [&](char* b, std::size_t n) { return ::getpwuid_r(::getuid(), &entry, b, n, &found); };
    // A user without an entry also gives 0, with found left null. The entry's strings live in the
    // buffer, so the path copies pw_dir before returning.
    if (lookup_with_buffer(buffer, find) == 0 && found && found->pw_dir && *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

}  // namespace orik
