/*
 * Turns one AdminCommand into a routes::Route, a description of a single HTTP request, and hands
 * it to routes::run. Verbs with little to decide build their Route inside the visitor; the others
 * go through route overloads, two of which live in score.cpp. Some verbs also attach hints or a
 * text for an endpoint that is not live.
 */
#include <string>

#include "commands/admin/admin.hpp"
#include "commands/admin/score.hpp"
#include "commands/common.hpp"
#include "commands/routes.hpp"
#include "util/error.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::admin {
namespace {

// The callers pass string literals, so the view stays valid however long the Route keeps it.
routes::Route get(std::string_view path) { return {.method = "GET", .path = path}; }

// The two backfills only work when told to: without --execute the registry
// answers with what it would do.
routes::Route maintenance(std::string_view path, bool execute, std::optional<std::uint64_t> limit) {
    // A dry run passes no value for `execute`, not "false". With --execute --limit 20 the pairs
    // are execute=true and limit=20.
    routes::Route route = {
        .method = "POST",
        .path = path,
        .query = common::build_query({{"execute", execute ? std::optional<std::string>("true") : std::nullopt},
                                      {"limit", limit ? std::optional(std::to_string(*limit)) : std::nullopt}}),
        .body = Json::object()};
    // Set only for a dry run, so a run that applies changes never tells the user to repeat it.
    if (!execute)
        route.hints = [](const Json&) {
            return Hints{Hint::info("DRY_RUN", "this was a dry run; re-run with --execute to apply")};
        };
    return route;
}

routes::Route route(const HardDelete& v) {
    if (!v.confirm) bail("refusing to hard-delete without --confirm");
    // The reference goes out twice, as the page in the path and as the `confirm` value. This query
    // is joined by hand, so it brings its own "?" and must encode the reference: a raw "&" would
    // start another parameter.
    return {.method = "DELETE",
            .path = "/api/pages/{ref}",
            .params = {{"ref", v.reference}},
            .query = "?hard=true&confirm=" + common::percent_encode(v.reference)};
}

routes::Route route(const Feature& v) {
    // Each flag counts as 0 or 1: --boost with --clear adds up to 2 and is refused, while 0
    // passes.
    if (int(v.boost) + int(v.suppress) + int(v.clear) > 1) bail("pass only one of --boost / --suppress / --clear");
    // With no flag set this falls through to "boost", the same as --boost.
    const char* action = v.clear ? "clear" : v.suppress ? "suppress" : "boost";
    return {.method = "POST",
            .path = "/api/pages/{ref}/feature",
            .params = {{"ref", v.reference}},
            .body = Json{{"action", action}},
            .unavailable = routes::Unavailable{
                .data = {{"reference", v.reference}},
                .message = "featuring (POST /api/pages/:owner/:slug/feature) is not live yet",
                .action = "use `orik-wiki admin score` to nudge ranking via the manual score adjustment for now"}};
}

routes::Route route(const ScoreList& v) {
    // Unset options are passed on empty; the defaults named in the help are not filled in here.
    return {.method = "GET",
            .path = "/api/admin/score",
            .query = common::build_query({{"sort", v.sort}, {"filter", v.filter}}),
            .unavailable = routes::Unavailable{
                .data = {{"endpoint", "/api/admin/score"}},
                .message = "the scoring dashboard (GET /api/admin/score) is not live yet",
                .action = "use `orik-wiki admin score <slug> --adjust N` to set a manual score; the list/sort view "
                          "is server-pending"}};
}

// The overloads for Score and Scoring sit outside this unnamed namespace and are found through
// their argument's namespace. Every type passed to route(v) needs its own overload: without one, v
// would convert to AdminCommand and this function would call itself endlessly.
routes::Route route(const AdminCommand& command) {
    return std::visit(
        Overloaded{
            [](const PageStats&) { return get("/api/admin/page-stats"); },
            [](const Score& v) { return route(v); },
            [](const HardDelete& v) { return route(v); },
            [](const Crawl&) -> routes::Route {
                // The lambda's return type is spelled out because a braced list gives the compiler
                // nothing to deduce.
                return {.method = "POST", .path = "/api/admin/crawl", .body = Json::object()};
            },
            [](const Health&) { return get("/api/admin/health"); },
            [](const DuplicateSlugs&) { return get("/api/admin/duplicate-slugs"); },
            [](const OwnersAudit&) { return get("/api/admin/owners/audit"); },
            [](const MaterializeRepos& v) { return maintenance("/api/admin/materialize-repos", v.execute, v.limit); },
            [](const ReattributeCommits& v) {
                return maintenance("/api/admin/reattribute-commits", v.execute, v.limit);
            },
            [](const Reindex& v) -> routes::Route {
                // Only the slug names the page to reindex; the owner is not sent.
                auto slash = v.reference.rfind('/');
                // "owner/notes" has its slash at 5, so substr(6) gives "notes"; a reference
                // without a slash is used whole.
                std::string slug = slash == std::string::npos ? v.reference : v.reference.substr(slash + 1);
                return {.method = "POST",
                        .path = "/api/admin/reindex/{slug}",
                        .params = {{"slug", slug}},
                        .body = Json::object()};
            },
            [](const Lint& v) -> routes::Route {
                return {.method = "GET", .path = "/api/pages/{ref}/health", .params = {{"ref", v.reference}}};
            },
            [](const ScoreList& v) { return route(v); },
            [](const Scoring& v) { return route(v); },
            [](const Feature& v) { return route(v); },
            [](const ActionLog& v) {
                // This local hides the route functions for the rest of the lambda.
                routes::Route route = get("/api/admin/action-log");
                route.query = common::build_query({{"limit", std::to_string(v.limit)}, {"target", v.reference}});
                return route;
            },
        },
        command);
}

}  // namespace

// The Route is complete before routes::run is entered, so a refused command sends nothing.
void run(const AdminCommand& command, RavuClient& client) { routes::run(client, route(command)); }

}  // namespace orik::commands::admin
