#include "commands/pkg/author/shared.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace orik::commands::pkg::author {

std::uint64_t skill_file_count(const std::vector<std::string>& paths) {
    return static_cast<std::uint64_t>(std::count_if(paths.begin(), paths.end(), [](const std::string& p) {
        return p == "SKILL.md" || p.ends_with("/SKILL.md");
    }));
}

std::uint64_t media_size_kb(const std::filesystem::path& dir, const std::vector<std::string>& paths) {
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        struct stat st;
        if (::stat((dir / path).c_str(), &st) == 0 && st.st_size > 0) total += static_cast<std::uint64_t>(st.st_size);
    }
    // Half a KiB or more rounds up.
    return (total + 512) / 1024;
}

}  // namespace orik::commands::pkg::author
