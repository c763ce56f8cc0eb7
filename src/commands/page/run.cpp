/*
 * Carries out a parsed page command by visiting its variant. Verbs with logic of their own go to
 * their functions, delete and undelete go to the repository code, and the rest are described as a
 * routes::Route by an overload of `route` and handed to routes::run. Building a route sends
 * nothing; the client comes in only when it is run.
 */
#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/page/page.hpp"
#include "commands/page/verbs.hpp"
#include "commands/repo/repo.hpp"
#include "commands/routes.hpp"
#include "hints/catalog.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::page {
namespace {

// Removing a star is a DELETE without a body; adding one is a POST that carries an empty JSON
// object.
routes::Route route(const Star& v) {
    if (v.remove) return {.method = "DELETE", .path = "/api/pages/{ref}/star", .params = {{"ref", v.reference}}};
    return {.method = "POST", .path = "/api/pages/{ref}/star", .params = {{"ref", v.reference}}, .body = Json::object()};
}

// The catalogue's suggested commands name this page instead of a placeholder.
routes::Route route(const Stats& v) {
    // The hints callback holds its own copy of the reference, so it does not depend on `v` still
    // existing when the response body arrives.
    return {.method = "GET",
            .path = "/api/pages/{ref}",
            .params = {{"ref", v.reference}},
            .hints = [reference = v.reference](const Json& body) {
                return hints::catalog::from_success_body_with(body, reference);
            }};
}

routes::Route route(const Stars&) { return {.method = "GET", .path = "/api/me/stars"}; }

routes::Route route(const Health& v) {
    return {.method = "GET", .path = "/api/pages/{ref}/health", .params = {{"ref", v.reference}}};
}

routes::Route route(const Trending& v) {
    // An absent limit stays an empty optional instead of becoming a number; a limit of 25 becomes
    // the text "25".
    std::optional<std::string> limit;
    if (v.limit) limit = std::to_string(*v.limit);
    return {.method = "GET",
            .path = "/api/trending",
            .query = common::build_query({{"limit", limit}, {"type", v.type_filter}}),
            .unavailable = routes::Unavailable{.data = Json{{"endpoint", "/api/trending"}},
                                               .message = "/api/trending is not live on this registry yet",
                                               .action = "use `orik-wiki discover popular` for now",
                                               .command = "orik-wiki discover popular"}};
}

}  // namespace

void run(const PageCommand& command, RavuClient& client) {
    // The typed lambdas win over the generic one for their own type. An alternative without a
    // typed lambda lands in the generic one, which compiles only if some `route` overload accepts
    // it.
    std::visit(Overloaded{
                   // Aliases of the repository verbs of the same name.
                   [&](const Delete& v) { repo::run(v, client); },
                   [&](const Undelete& v) { repo::run(v, client); },
                   [&](const Create& v) { create(v, client); },
                   [&](const Hero& v) { hero(v, client); },
                   [&](const Visibility& v) { visibility(v, client); },
                   [&](const Highfive& v) { highfive(v, client); },
                   [&](const Attach& v) { attach(v, client); },
                   [&](const Render& v) { render(v, client); },
                   [&](const auto& v) { routes::run(client, route(v)); },
               },
               command);
}

}  // namespace orik::commands::page
