#pragma once
// Steps that several authoring verbs share.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace orik {
class RavuClient;
}
namespace orik::core::manifest {
struct Manifest;
}

namespace orik::commands::pkg::author {

// Paths that are "SKILL.md" or end in "/SKILL.md" (case-sensitive).
std::uint64_t skill_file_count(const std::vector<std::string>& paths);

// The total size of the paths below the open directory `dir` (the user's own
// links followed) in KiB, rounded half away from zero; a path whose size
// cannot be read counts 0.
std::uint64_t media_size_kb(int dir, const std::vector<std::string>& paths);

// The package's page as the registry serves it now: the body of a 2xx answer
// to GET /api/pages/{org or owner/slug}. Nothing without a slug (no request
// then), for any other status, or when the request cannot complete: the page
// only refines the local judgement, it never stops it.
std::optional<Json> live_page(RavuClient& client, const core::manifest::Manifest& manifest);

}  // namespace orik::commands::pkg::author
