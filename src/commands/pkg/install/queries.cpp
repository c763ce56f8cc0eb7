// Read-only questions about the installed-state file: `why` and `list`.
#include "commands/pkg/install/internal.hpp"
#include "util/json_read.hpp"
#include "core/installed_index.hpp"
#include "core/state.hpp"
#include "output.hpp"

namespace orik::commands::pkg::install {
namespace {

// Whether `entry` lists `name` among its dependencies.
bool depends_on(const Json& entry, const std::string& name) {
    // An entry that is not an object, or whose "dependencies" is absent or not an object, counts
    // as depending on nothing, so one odd entry does not stop the scan in why().
    if (!entry.is_object()) return false;
    auto deps = entry.find("dependencies");
    return deps != entry.end() && deps->is_object() && deps->contains(name);
}

}  // namespace

void why(const std::string& name) {
    Json installed = core::state::load_installed();
    // From here on the resolved key stands in for the name as typed: it is what the error quotes,
    // what is compared with each entry's dependencies and what is reported.
    std::string key = core::state::InstalledIndex(installed).resolve(name);
    if (!installed.is_object() || !installed.contains(key)) bail("{} is not installed", key);
    Json paths = Json::array();
    // One pass finds direct dependents only. If a depends on b and b on c, asking about c yields
    // the single pair [b, c], and a is not mentioned.
    for (const auto& [dependent, entry] : installed.items())
        if (depends_on(entry, key)) paths.push_back(Json::array({dependent, key}));
    Json data = Json::object();
    data["package"] = key;
    // The reason reads paths, so it has to be built before the list is moved into "dependents"
    // below.
    data["reason"] = paths.empty() ? std::string("installed directly (no other installed package depends on it)")
                                   : fmt::format("required by {} installed package(s)", paths.size());
    data["dependents"] = std::move(paths);
    output::emit(data);
}

void list() {
    Json installed = core::state::load_installed();
    Json rows = Json::array();
    if (installed.is_object())
        for (const auto& [key, entry] : installed.items()) {
            Json deps = read::member_or_null(entry, "dependencies");
            Json row = Json::object();
            row["name"] = key;
            row["version"] = read::member_or_null(entry, "version");
            row["type"] = read::member_or_null(entry, "type");
            row["owner"] = read::member_or_null(entry, "owner");
            // This is the number of dependencies, not their names; an entry without a dependencies
            // object reports 0.
            row["dependencies"] = deps.is_object() ? deps.size() : 0;
            rows.push_back(std::move(row));
        }
    Json data = Json::object();
    // Counted before the move on the next line. A state that is not an object skips the loop and
    // gives 0 with an empty list.
    data["count"] = rows.size();
    data["packages"] = std::move(rows);
    output::emit(data);
}

}  // namespace orik::commands::pkg::install
