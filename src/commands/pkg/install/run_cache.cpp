// What an install run works out once for all its packages.
#include "commands/pkg/install/internal.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::install {

RunCache::RunCache(const Json& installed) : skills_root(user_skills_root()) {
    if (!installed.is_object()) return;
    for (const auto& [name, record] : installed.items())
        if (auto version = read::text(record, "version")) versions.emplace(name, *version);
}

void RunCache::index_lock(const Json& lock_packages) {
    locked_versions.emplace();
    if (!lock_packages.is_object()) return;
    for (const auto& [name, record] : lock_packages.items())
        if (auto version = read::text(record, "version")) locked_versions->emplace(name, *version);
}

void RunCache::make_dirs(const std::filesystem::path& dir) {
    if (made_.count(dir.string())) return;
    create_dirs(dir);
    made_.insert(dir.string());
}

}  // namespace orik::commands::pkg::install
