// The records the run's swaps keep, the stages in owner directories, and the
// tar probe.
#include <utility>

#include "access/archive_program.hpp"
#include "commands/pkg/install/internal.hpp"
#include "commands/pkg/install/stage.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

// An install's record is [package, version or null]; an uninstall's an
// object naming the package, which no install's record matches.
std::string install_change(const std::string& package, const std::optional<std::string>& recorded_version) {
    return dump_compact(Json::array({package, recorded_version ? Json(*recorded_version) : Json(nullptr)}));
}

std::string uninstall_change(const std::string& package) { return dump_compact(Json{{"uninstalled", package}}); }

bool change_unrecorded(const Json& installed, std::string_view record) {
    Json change = parse_or_discarded(std::string(record));
    if (!change.is_array() || change.size() != 2 || !change[0].is_string()) return false;
    const Json* entry = read::member(installed, change[0].get<std::string>());
    if (change[1].is_null()) return entry == nullptr;
    const std::string* version = entry ? read::text_ptr(*entry, "version") : nullptr;
    return change[1].is_string() && version && *version == change[1].get<std::string>();
}

void settle_swaps(SwapDir& dir, const Json& installed, const EarlierForm& earlier_form) {
    auto unrecorded = [&](std::string_view record) { return change_unrecorded(installed, record); };
    for (const std::string& said : dir.settle(unrecorded, earlier_form)) output::note("warning: " + said);
}

SwapDir& OwnerStages::in(const std::string& key, int owner, const fs::path& owner_shown, const Json& installed) {
    auto [at, fresh] = stages_.try_emplace(key);
    if (fresh) {
        at->second = std::make_unique<SwapDir>(owner, owner_shown, kStageTag, "module");
        // Stages of an earlier version's form hold what tar had unpacked
        // when the run was killed, never a module moved aside.
        settle_swaps(*at->second, installed, core::state::earlier_stage_writer);
    }
    return *at->second;
}

bool tar_is_gnu() {
    static const bool GNU = [] {
        try {
            ProcessOptions options;
            options.capture_stdout = options.capture_stderr = true;
            options.null_stdin = true;
            ProcessResult r = run_archive_program({"tar", "--version"}, options);
            return utf8_lossy(r.out).find("GNU tar") != std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return GNU;
}

}  // namespace orik::commands::pkg::install
