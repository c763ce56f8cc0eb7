/*
 * Prints a package's version history together with its dist-tags, and derives hints and a short
 * summary from registry answers. info sends two requests and needs only the first to succeed;
 * source_ahead_summary then reads the versions answer for the printed "source" text. search_hints
 * sends nothing itself and works on an answer that has already arrived.
 */
#include "commands/pkg/registry.hpp"

#include <fmt/format.h>

#include "commands/common.hpp"
#include "commands/routes.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg {

void info(const Info& args, RavuClient& client) {
    // Both requests use the name alone, so a version given in the reference does not narrow the
    // history.
    const std::string name = common::parse_slug_spec(args.reference).name;
    JsonResponse versions =
        routes::send(client, {.method = "GET", .path = "/api/packages/{ref}/versions", .params = {{"ref", name}}});
    if (!common::succeeded(versions.status)) output::emit_error(versions.status, versions.body);

    // The tags only decorate the history: whatever goes wrong fetching them,
    // the versions still print.
    Json dist_tags = nullptr;
    try {
        Json tags = client.get("/api/packages/" + common::pkg_path_segment(name) + "/dist-tags");
        if (const Json* member = read::member(tags, "dist_tags")) dist_tags = *member;
    } catch (const std::exception&) {
    }

    const Json& body = versions.body;
    const Json* listed = read::member(body, "versions");
    // An answer without a "versions" member is shown whole. dist_tags stays null when its request
    // threw or its answer had no such member.
    Json data = {{"reference", name}, {"versions", listed ? *listed : body}, {"dist_tags", std::move(dist_tags)}};
    if (auto summary = source_ahead_summary(body)) data["source"] = *summary;
    // The printed object has no hints of its own: the versions answer's are
    // passed on explicitly.
    output::emit(data, hints::catalog::from_success_body_with(body));
}

Hints search_hints(const Json& body, bool sort_chosen) {
    Hints hints;
    if (auto h = hints::catalog::search_sort_reveal(body, sort_chosen)) hints.push_back(std::move(*h));
    if (auto h = hints::catalog::search_deprecated_reveal(body)) hints.push_back(std::move(*h));
    return hints;
}

std::optional<std::string> source_ahead_summary(const Json& body) {
    const Json* list = read::member(body, "hints");
    if (!list || !list->is_array()) return std::nullopt;
    for (const Json& entry : *list) {
        if (read::text(entry, "code") != "SOURCE_AHEAD_OF_RELEASE") continue;
        const Json* data = read::member(entry, "data");
        auto ahead = read::count(read::member(data, "commits_ahead"));
        auto version = read::text(data, "version");
        // The first matching entry settles the result: later ones are not tried when it lacks the
        // count or the version.
        if (!ahead || !version) return std::nullopt;
        // A count of 1 with version 1.2.0 reads "1 commit ahead of v1.2.0"; a count of 3 reads "3
        // commits ahead of v1.2.0".
        return fmt::format("{} {} ahead of v{}", *ahead, *ahead == 1 ? "commit" : "commits", *version);
    }
    return std::nullopt;
}

}  // namespace orik::commands::pkg
