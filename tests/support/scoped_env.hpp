#pragma once
// Test-time changes to the process environment and working directory, undone
// when the value goes out of scope.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orik::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // Sets `name` to `value`, or unsets it for nullopt.
    ScopedEnv& set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path saved_;
};

}  // namespace orik::test
