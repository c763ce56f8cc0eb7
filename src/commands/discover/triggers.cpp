#include "commands/discover/verbs.hpp"

#include "commands/common.hpp"
#include "commands/routes.hpp"
#include "output.hpp"

namespace orik::commands::discover {
namespace {

Json body(const std::vector<std::string>& triggers) { return {{"triggers", triggers}}; }

// The answer of an accepted change; a refusal ends the process with the error envelope.
Json accepted(const JsonResponse& response) {
    if (!common::succeeded(response.status)) output::emit_error(response.status, response.body);
    return response.body;
}

}  // namespace

void triggers(RavuClient& client, const Triggers& v) {
    std::string path =
        routes::expand({.method = "GET", .path = "/api/pages/{ref}/triggers", .params = {{"ref", v.reference}}});
    if (v.add.empty() && v.remove.empty()) return common::emit_get(client, path);
    Json answer;
    // Additions go first; a refused removal leaves them in place.
    if (!v.add.empty()) answer = accepted(client.send_raw("POST", path, body(v.add)));
    if (!v.remove.empty()) answer = accepted(client.request_raw("DELETE", path, body(v.remove)));
    output::emit(answer);
}

}  // namespace orik::commands::discover
