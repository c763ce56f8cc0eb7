/*
 * Maps a parsed verb to a request description and hands it to routes::run. The `route` overloads
 * fill in a fixed path and a query built from the options, together with either advice to read off
 * the answer or a notice for a route that is not live. `triggers` goes its own way, since it may
 * need two requests. A new verb in the variant does not compile until it has an overload or a
 * handler in `run`.
 */
#include <fmt/format.h>

#include "commands/common.hpp"
#include "commands/discover/discover.hpp"
#include "commands/discover/verbs.hpp"
#include "commands/routes.hpp"
#include "hints/catalog.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::discover {
namespace {

namespace catalog = hints::catalog;

// Gives build_query the text form it takes and keeps "absent" apart from zero: no limit stays
// absent and is skipped, while 0 becomes "0" and is sent.
std::optional<std::string> number(const std::optional<std::uint64_t>& n) {
    return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
}

// Advice read off a list answer: cut short by a limit, deprecated entries, and
// (for a search left in relevance order) how to re-order it. `command` repeats
// the listing without --limit.
std::function<Hints(const Json&)> list_advice(std::string command, bool sort_advice) {
    // The command is moved into the closure because the closure runs on the answer, after this
    // call has ended; a reference would dangle.
    return [command = std::move(command), sort_advice](const Json& answer) {
        Hints hints;
        // Each catalog call may return nothing, so the list can end up empty. The order of these
        // steps is the order of the hints.
        if (auto h = catalog::truncated_list(answer, command)) hints.push_back(std::move(*h));
        if (auto h = catalog::search_deprecated_reveal(answer)) hints.push_back(std::move(*h));
        if (sort_advice)
            if (auto h = catalog::search_sort_reveal(answer, false)) hints.push_back(std::move(*h));
        return hints;
    };
}

// A route the registry may not serve yet: its absence is reported, not failed.
routes::Unavailable not_yet_live(std::string_view verb, std::string_view route) {
    return {.data = {{"verb", verb}},
            .message = fmt::format("`{}` needs {}, which is not live on this registry yet", verb, route),
            .action = "use `orik-wiki discover search -q <term>` for now",
            .command = "orik-wiki discover search -q <term>"};
}

routes::Route route(const Search& v) {
    std::string command = "orik-wiki discover search -q " + v.query;
    if (v.sort) command += " --sort " + *v.sort;
    // `-q foo --sort recent --limit 5` asks for "?q=foo&sort=recent&limit=5" and repeats
    // "orik-wiki discover search -q foo --sort recent". As an order was chosen, the advice on
    // sorting is off.
    return {.method = "GET",
            .path = "/api/search",
            .query = common::build_query(
                {{"q", v.query}, {"type", v.type_filter}, {"sort", v.sort}, {"limit", number(v.limit)}}),
            .hints = list_advice(std::move(command), !v.sort)};
}

routes::Route route(const List& v) {
    std::string command = "orik-wiki discover list";
    if (v.type_filter) command += " --type " + *v.type_filter;
    if (v.sort) command += " --sort " + *v.sort;
    // The limit is always present, so a bare `list` sends "?limit=20". The sorting advice belongs
    // to searches and stays off.
    return {
        .method = "GET",
        .path = "/api/v1/pages",
        .query = common::build_query({{"limit", std::to_string(v.limit)}, {"type", v.type_filter}, {"sort", v.sort}}),
        .hints = list_advice(std::move(command), false)};
}

routes::Route route(const Popular& v) {
    return {.method = "GET",
            .path = "/api/popular",
            .query = common::build_query({{"limit", number(v.limit)}}),
            .hints = list_advice("orik-wiki discover popular", false)};
}

routes::Route route(const Stale& v) {
    return {.method = "GET",
            .path = "/api/stale",
            .query = common::build_query({{"limit", number(v.limit)}}),
            .hints = list_advice("orik-wiki discover stale", false)};
}

routes::Route route(const Find& v) {
    return {
        .method = "GET",
        .path = "/api/discover/find",
        .query = common::build_query({{"triggers", v.triggers}, {"type", v.type_filter}, {"limit", number(v.limit)}}),
        .unavailable = not_yet_live("discover find", "GET /api/discover/find?triggers=")};
}

routes::Route route(const Preview& v) {
    return {.method = "GET",
            .path = "/api/discover/preview",
            .query = common::build_query({{"triggers", v.triggers}}),
            .unavailable = not_yet_live("discover preview", "GET /api/discover/preview")};
}

}  // namespace

void run(const DiscoverCommand& command, RavuClient& client) {
    // For Triggers both lambdas match equally well, and the one that is not a template wins. The
    // other verbs reach the generic lambda, where the type of `v` selects the `route` overload.
    std::visit(Overloaded{
                   [&](const Triggers& v) { triggers(client, v); },
                   [&](const auto& v) { routes::run(client, route(v)); },
               },
               command);
}

}  // namespace orik::commands::discover
