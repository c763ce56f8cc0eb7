// The stages in owner directories.
#include "commands/pkg/change/stages.hpp"

#include "commands/pkg/change/swap_records.hpp"
#include "core/state.hpp"

namespace orik::commands::pkg::change {

namespace fs = std::filesystem;

SwapDir& OwnerStages::in(const std::string& key, int owner, const fs::path& owner_shown, const std::string& prefix,
                         const Json& installed) {
    auto [at, fresh] = stages_.try_emplace(key);
    if (fresh) {
        at->second = std::make_unique<SwapDir>(owner, owner_shown, kStageTag, "module");
        // Stages of an earlier version's form hold what tar had unpacked
        // when the run was killed, never a module moved aside.
        settle_swaps(*at->second, prefix, installed, core::state::earlier_stage_writer);
    }
    return *at->second;
}

}  // namespace orik::commands::pkg::change
