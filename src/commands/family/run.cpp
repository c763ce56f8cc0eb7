/*
 * Turns a family verb into one request and sends it. route() chooses method and path from the type
 * held in the variant without using the client, and routes::run does the sending. The verbs that
 * name a child share child_route.
 */
#include "commands/family/family.hpp"
#include "commands/routes.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::family {
namespace {

// The child travels in the body exactly as typed; only the family's own
// reference is part of the path.
routes::Route child_route(std::string_view method, std::string_view path, const std::string& reference,
                          const std::string& child) {
    return {.method = method, .path = path, .params = {{"ref", reference}}, .body = Json{{"child", child}}};
}

routes::Route route(const FamilyCommand& command) {
    // std::visit needs the same return type from each lambda. The one for Show spells it out
    // because a braced list gives nothing to deduce.
    return std::visit(
        Overloaded{
            [](const Show& v) -> routes::Route {
                return {.method = "GET", .path = "/api/pages/{ref}/family", .params = {{"ref", v.reference}}};
            },
            [](const AddChild& v) {
                // Adding and removing share this path; POST or DELETE makes the difference.
                return child_route("POST", "/api/pages/{ref}/family/children", v.reference, v.child);
            },
            [](const RemoveChild& v) {
                return child_route("DELETE", "/api/pages/{ref}/family/children", v.reference, v.child);
            },
            [](const Anchor& v) { return child_route("PUT", "/api/pages/{ref}/family/anchor", v.reference, v.child); },
        },
        command);
}

}  // namespace

void run(const FamilyCommand& command, RavuClient& client) { routes::run(client, route(command)); }

}  // namespace orik::commands::family
