/*
 * Resolves a bare program name against PATH and keeps hits in one process-wide map behind a mutex.
 * A lookup keys on the name together with the PATH text of that moment, so a changed PATH misses
 * older entries without any clearing. Forgetting erases under the same kind of key.
 */
#include "access/program_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace orik {
namespace {

// A search at every start first fails in each directory before the
// program's own, for every archive an install unpacks.
class ProgramPaths {
public:
    std::optional<std::string> find(const std::string& name) {
        const char* path_var = std::getenv("PATH");
        if (!path_var || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
        std::lock_guard lock(mutex_);
        auto key = std::make_pair(name, std::string(path_var));
        if (auto it = found_.find(key); it != found_.end()) return it->second;
        std::optional<std::string> program = search(name, key.second);
        // Only hits are stored, so a program installed after a failed lookup is found by the next
        // one. A stored hit is returned without another stat until it is forgotten.
        if (program) found_.emplace(std::move(key), *program);
        return program;
    }

    void forget(const std::string& name) {
        std::lock_guard lock(mutex_);
        const char* path_var = std::getenv("PATH");
        if (path_var) found_.erase(std::make_pair(name, std::string(path_var)));
    }

private:
    static std::optional<std::string> search(const std::string& name, std::string_view path_var) {
        for (std::string_view dir : path_dirs(path_var)) {
            // Ends the whole search instead of skipping the entry: with "/usr/bin::/bin" a program
            // in /usr/bin is still found, but /bin is never tried.
            if (dir.empty() || dir.front() != '/') return std::nullopt;
            std::string candidate = std::string(dir) + (dir.back() == '/' ? "" : "/") + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return std::nullopt;
    }

    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> found_;
};

ProgramPaths& program_paths() {
    static ProgramPaths paths;
    return paths;
}

}  // namespace

std::vector<std::string_view> path_dirs(std::string_view path_var) {
    std::vector<std::string_view> dirs;
    // The bound includes size() so that a trailing colon yields its empty entry: "/bin:" gives
    // "/bin" and "".
    for (std::size_t start = 0; start <= path_var.size();) {
        std::size_t end = std::min(path_var.find(':', start), path_var.size());
        dirs.push_back(path_var.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

std::optional<std::string> find_program(const std::string& name) { return program_paths().find(name); }

void forget_program(const std::string& name) { program_paths().forget(name); }

}  // namespace orik
