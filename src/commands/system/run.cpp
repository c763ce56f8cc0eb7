// whoami, status and health: what the registry says about the caller and itself.
#include "commands/system/system.hpp"

#include "client/ravu_client.hpp"

#include "commands/common.hpp"
#include "commands/routes.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::system {

namespace {

// The first of the name members that exists decides; it names the user only
// when it is text.
std::optional<std::string> user_name(const Json& data) {
    if (!data.is_object()) return std::nullopt;
    std::vector<const Json*> candidates;
    if (auto user = data.find("user"); user != data.end() && user->is_object())
        for (const char* key : {"username", "name", "handle"})
            if (auto it = user->find(key); it != user->end()) candidates.push_back(&*it);
    for (const char* key : {"username", "name"})
        if (auto it = data.find(key); it != data.end()) candidates.push_back(&*it);
    if (candidates.empty() || !candidates.front()->is_string()) return std::nullopt;
    return candidates.front()->get<std::string>();
}

}  // namespace

void whoami(RavuClient& client) {
    JsonResponse me = client.send_raw("GET", "/auth/me");
    if (!common::succeeded(me.status)) output::emit_error(me.status, me.body);
    Json data = std::move(me.body);
    try {
        Json orgs = client.get("/api/me/orgs");
        if (orgs.is_object() && orgs.contains("orgs")) {
            if (data.is_null()) data = Json::object();
            // Moved, not copied: both answers may be large.
            if (data.is_object()) data["orgs"] = std::move(orgs["orgs"]);
        }
    } catch (const Error&) {
        // The memberships are a courtesy; whoami works without them.
    }
    static const Json no_orgs = Json::array();
    const Json* orgs = read::member(data, "orgs");
    output::emit(data, {hints::catalog::whoami_context(user_name(data), orgs ? *orgs : no_orgs)});
}

void status(RavuClient& client) {
    routes::run(client, {.method = "GET",
                         .path = "/api/status",
                         .unavailable = routes::Unavailable{
                             {{"endpoint", "/api/status"}},
                             "the /api/status rollup is not live on this registry yet",
                             "use `orik-wiki discover popular` or per-page `orik-wiki pr list <slug>` for now"}});
}

void health(RavuClient& client) { common::emit_get(client, "/health"); }

}  // namespace orik::commands::system
