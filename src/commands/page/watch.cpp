/*
 * Builds one route for both uses of the watch endpoint and runs it: with a level it is a PUT whose
 * body is {"state": level}, without one a GET that has no body.
 */
#include "commands/page/watch.hpp"

#include "commands/routes.hpp"

namespace orik::commands::page {

void watch(RavuClient& client, const std::string& reference, const std::optional<std::string>& level) {
    routes::Route route{
        .method = level ? "PUT" : "GET",
        .path = "/api/pages/{ref}/watch",
        .params = {{"ref", reference}},
        .body = level ? std::optional<Json>(Json{{"state", *level}}) : std::nullopt,
        .unavailable = routes::Unavailable{
            {{"reference", reference}},
            "watch (GET/PUT /api/pages/:owner/:slug/watch) is not live on this registry yet",
            "the verb is wired; retry once the server deploys the watch endpoint"}};
    routes::run(client, route);
}

}  // namespace orik::commands::page
