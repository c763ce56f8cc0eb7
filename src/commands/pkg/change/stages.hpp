#pragma once
// Module directories are put in place and taken away through swaps
// (access/swap.hpp) in each owner directory a verb works in: its private
// directory there, tagged kStageTag.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "access/swap.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::change {

// The tag of the run's private directories in owner directories.
inline constexpr const char* kStageTag = "stage";

// The swaps of a run in the owner directories it works in, by owner (""
// for the prefix itself), each settled against the installed state the
// first time the run looks at it (settle_swaps, its warnings said).
class OwnerStages {
public:
    // The stage of the held owner directory `owner` (shown as `owner_shown`),
    // settled on first use against `installed`, the installed state of the
    // prefix whose identity is `prefix`.
    SwapDir& in(const std::string& key, int owner, const std::filesystem::path& owner_shown,
                const std::string& prefix, const Json& installed);

private:
    std::map<std::string, std::unique_ptr<SwapDir>> stages_;
};

}  // namespace orik::commands::pkg::change
