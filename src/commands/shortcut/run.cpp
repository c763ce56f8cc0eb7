/*
 * Maps each shortcut verb to one row describing its request and lets the routes code send it and
 * print the answer. No verb needs handling of its own, so the verbs differ only in method, path
 * and body.
 */
#include "commands/routes.hpp"
#include "commands/shortcut/shortcut.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::shortcut {
namespace {

// Only the members that were given, in the order the registry documents.
Json claim_body(const Claim& claim) {
    Json body = {{"shortcut", claim.name}, {"target", claim.target}};
    // An absent note leaves the key out instead of sending null; a note that is set but empty is
    // still sent.
    if (claim.note) body["note"] = *claim.note;
    return body;
}

// The row holds its method and path as string views, so they must point at text that outlives it,
// as these literals do. Each lambda names its return type because a braced initializer gives none
// to deduce.
routes::Route route(const ShortcutCommand& command) {
    return std::visit(
        Overloaded{
            [](const Claim& v) -> routes::Route {
                return {.method = "POST", .path = "/api/shortcuts", .body = claim_body(v)};
            },
            [](const Resolve& v) -> routes::Route {
                return {.method = "GET", .path = "/api/shortcuts/{name}", .params = {{"name", v.name}}};
            },
            [](const List&) -> routes::Route { return {.method = "GET", .path = "/api/shortcuts"}; },
            [](const Release& v) -> routes::Route {
                return {.method = "DELETE", .path = "/api/shortcuts/{name}", .params = {{"name", v.name}}};
            },
        },
        command);
}

}  // namespace

void run(const ShortcutCommand& command, RavuClient& client) { routes::run(client, route(command)); }

}  // namespace orik::commands::shortcut
