// `page highfive`: a reaction on the page, addressed by the page's id.
#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/page/verbs.hpp"
#include "util/json_read.hpp"
#include "output.hpp"

namespace orik::commands::page {
namespace {

// The id as the registry gave it (number or text), from "page" when the
// answer nests it there; null when it gave none.
Json page_id(const Json& answer) {
    const Json* page = read::member(answer, "page");
    if (const Json* id = read::member(page, "id")) return *id;
    if (const Json* id = read::member(answer, "id")) return *id;
    return nullptr;
}

}  // namespace

void highfive(const Highfive& args, RavuClient& client) {
    JsonResponse page = client.send_raw("GET", "/api/pages/" + common::pkg_path_segment(args.reference));
    if (!common::succeeded(page.status)) output::emit_error(page.status, page.body);
    Json body = {{"target_type", "page"}, {"target_id", page_id(page.body)}};
    if (args.note) body["note"] = *args.note;
    common::finish(client.send_raw(args.remove ? "DELETE" : "POST", "/api/reactions", body));
}

}  // namespace orik::commands::page
