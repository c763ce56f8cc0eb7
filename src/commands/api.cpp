/*
 * Parses the optional --body as JSON, sends one raw request and passes the answer to
 * common::finish.
 */
#include "commands/api.hpp"

#include "commands/common.hpp"
#include "util/error.hpp"

namespace orik::commands::api {

void run(const Api& args, RavuClient& client) {
    // Empty means no --body; `--body null` gives a JSON null instead.
    std::optional<Json> body;
    if (args.body) {
        try {
            body = Json::parse(*args.body);
        } catch (const Json::exception& e) {
            throw Error(e.what()).context("--body must be valid JSON");
        }
    }
    common::finish(client.request_raw(args.method, args.path, body));
}

}  // namespace orik::commands::api
