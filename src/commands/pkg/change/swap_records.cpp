// The records the verbs' swaps keep, and the settle that reads them.
#include "commands/pkg/change/swap_records.hpp"

#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::change {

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

}  // namespace orik::commands::pkg::change
