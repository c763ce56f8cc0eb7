/*
 * Checks and parses the optional JSON body, sends one request and hands the answer to
 * common::finish.
 */
#include "commands/api/api.hpp"

#include "client/ravu_client.hpp"

#include "commands/common.hpp"
#include "util/error.hpp"

namespace orik::commands::api {

void run(const Api& args, RavuClient& client) {
    std::optional<Json> body;
    if (args.body) {
        // Depth is checked on the raw text, before any Json is built.
        if (nests_too_deep(*args.body))
            throw Error(fmt::format("nested deeper than {} levels", MAX_JSON_DEPTH)).context("--body must be valid JSON");
        try {
            body = Json::parse(*args.body);
        } catch (const Json::exception& e) {
            throw Error(e.what()).context("--body must be valid JSON");
        }
    }
    common::finish(client.request_raw(args.method, args.path, body));
}

}  // namespace orik::commands::api
