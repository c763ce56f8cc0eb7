/*
 * Turns the flags into one request for the page: without a flag it reads the state, with one it
 * writes the level.
 */
#include "commands/watch/watch.hpp"

#include "commands/routes.hpp"

namespace orik::commands::watch {

void run(const Watch& args, RavuClient& client) {
    // The parser lets at most one of the flags through.
    std::optional<std::string> level;
    if (args.all) level = "all";
    else if (args.ignore) level = "ignore";
    else if (args.default_) level = "participating";
    // `level` decides both method and body, so a GET carries no body: --ignore gives PUT with
    // {"state": "ignore"}, and no flag gives a bare GET.
    routes::Route route{
        .method = level ? "PUT" : "GET",
        .path = "/api/pages/{ref}/watch",
        .params = {{"ref", args.reference}},
        .body = level ? std::optional<Json>(Json{{"state", *level}}) : std::nullopt,
        .unavailable = routes::Unavailable{
            {{"reference", args.reference}},
            "watch (GET/PUT /api/pages/:owner/:slug/watch) is not live on this registry yet",
            "the verb is wired; retry once the server deploys the watch endpoint"}};
    routes::run(client, route);
}

}  // namespace orik::commands::watch
