#pragma once
// Steps that several authoring verbs share.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orik::commands::pkg::author {

// Paths that are "SKILL.md" or end in "/SKILL.md" (case-sensitive).
std::uint64_t skill_file_count(const std::vector<std::string>& paths);

// The total size of the paths below `dir` (links followed) in KiB, rounded
// half away from zero; a path whose size cannot be read counts 0.
std::uint64_t media_size_kb(const std::filesystem::path& dir, const std::vector<std::string>& paths);

}  // namespace orik::commands::pkg::author
