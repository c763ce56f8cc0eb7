/*
 * Changes the environment or working directory and puts the earlier state back on destruction.
 * Both are shared by the whole process, so scopes must nest.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>

namespace orik::test {

ScopedEnv::~ScopedEnv() {
    // Newest first: after A=1 is set to 2 and then 3, undoing gives 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // Copied before setenv, which may invalidate the pointer from getenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
    return *this;
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    // With an error code the destructor cannot throw if the directory is gone.
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
}

}  // namespace orik::test
