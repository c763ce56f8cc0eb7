// `pkg audit`: a best-effort deprecation report over the installed packages.
#include <fmt/format.h>

#include "commands/common.hpp"
#include "commands/pkg/build/build.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::build {
namespace {

// Owner and slug come from a hand-editable file: each is encoded whole, so a
// "/" inside the slug stays part of the slug.
std::string versions_path(const std::optional<std::string>& owner, const std::string& slug) {
    // Owner "acme" with slug "a/b" gives "acme/a%2Fb". An empty owner is treated as none, since it
    // would otherwise leave a segment that starts with a slash.
    std::string segment = owner && !owner->empty() ? common::percent_encode(*owner) + "/" + common::percent_encode(slug)
                                                   : common::percent_encode(slug);
    return "/api/packages/" + segment + "/versions";
}

// The deprecation mark of the installed version, when the registry has one.
std::optional<Json> deprecation(const Json& history, const std::string& version) {
    const Json* versions = read::member(history, "versions");
    if (!versions || !versions->is_array()) return std::nullopt;
    for (const Json& published : *versions) {
        // An entry without a text version never matches, not even an installed package whose
        // version is the empty string.
        if (read::text(published, "version") != version) continue;
        const Json* mark = read::member(published, "deprecated");
        // The mark counts when it is true or a non-empty string; false, "", null and other types
        // mean not deprecated. The mark is returned as it stands, so a message in it reaches the
        // report.
        if (mark && ((mark->is_boolean() && mark->get<bool>()) || (mark->is_string() && !mark->get<std::string>().empty())))
            return *mark;
        // The first entry with the installed version decides; later duplicates are not looked at.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Asks the registry for the version history of one installed package after another and collects
// the marked ones. A failed lookup skips that package and the loop goes on, so the report is
// always printed once the installed list has loaded.
void audit(RavuClient& client) {
    std::uint64_t checked = 0;
    std::uint64_t linked_skipped = 0;
    Json deprecated = Json::array();
    // Kept in a named variable because items() refers to the object it was called on, which must
    // outlive the loop.
    const Json installed = core::state::load_installed();
    for (const auto& [name, entry] : installed.items()) {
        const Json* linked = read::member(entry, "linked");
        // Only a JSON true marks a linked package; the string "true" does not.
        if (linked && *linked == true) {
            ++linked_skipped;
            continue;
        }
        const std::string slug = read::text(entry, "slug").value_or(name);
        const std::string version = read::text(entry, "version").value_or("");
        // Counted before the request, so lookups that fail are included: with five installed
        // packages, one linked and one unreachable, "checked" is 4 and "linked_skipped" is 1.
        ++checked;
        JsonResponse history;
        try {
            history = client.send_raw("GET", versions_path(read::text(entry, "owner"), slug));
        } catch (const std::exception&) {
            continue;  // one unreachable history does not spoil the report
        }
        if (!common::succeeded(history.status)) continue;
        if (auto mark = deprecation(history.body, version))
            deprecated.push_back({{"package", name}, {"version", version}, {"deprecated", std::move(*mark)}});
    }

    // Built before the output below, which moves the deprecated list away; its size has to be read
    // first.
    Hint hint = deprecated.empty()
                    ? Hint::info("AUDIT_CLEAN", fmt::format("no deprecated installs ({} checked)", checked))
                    : Hint::warn("DEPRECATED_INSTALLS",
                                 fmt::format("{} of {} installed package(s) are on a deprecated version",
                                             deprecated.size(), checked))
                          .with_action("update them to a non-deprecated version")
                          .with_cmd("orik-wiki pkg update");
    output::emit(Json{{"checked", checked}, {"linked_skipped", linked_skipped}, {"deprecated", std::move(deprecated)}},
                 {std::move(hint)});
}

}  // namespace orik::commands::pkg::build
