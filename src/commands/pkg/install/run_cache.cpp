// What an install run works out once for all its packages.
#include "commands/pkg/install/internal.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::install {

namespace {

// Name -> "version" of each record in a state object that has a text one.
std::unordered_map<std::string, std::string> versions_of(const Json& records) {
    std::unordered_map<std::string, std::string> versions;
    if (!records.is_object()) return versions;
    for (const auto& [name, record] : records.items())
        if (auto version = read::text(record, "version")) versions.emplace(name, *version);
    return versions;
}

}  // namespace

RunCache::RunCache(const Json& installed) : versions(versions_of(installed)), skills_root(user_skills_root()) {}

void RunCache::index_lock(const Json& lock_packages) { locked_versions = versions_of(lock_packages); }

void RunCache::make_dirs(const std::filesystem::path& dir) {
    if (made_.count(dir.string())) return;
    create_dirs(dir);
    made_.insert(dir.string());
}

}  // namespace orik::commands::pkg::install
