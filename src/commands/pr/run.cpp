/*
 * Turns a parsed verb into its request and sends it. For most verbs a route() overload builds a
 * Route from the struct and routes::run carries it out; create and merge go to functions of their
 * own. on_pr fills in what the routes below /api/prs/{id} share, and pending adds to it the answer
 * for endpoints a registry may lack. Checks such as Review's happen while the route is built,
 * before that request goes out.
 */
#include <fmt/format.h>

#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/pr/pr.hpp"
#include "commands/pr/verbs.hpp"
#include "commands/routes.hpp"
#include "commands/thread_uploads.hpp"
#include "util/error.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::pr {
namespace {

using routes::Route;

Route on_pr(std::string_view method, std::string_view path, const std::string& id, std::optional<Json> body = {}) {
    return {.method = method, .path = path, .params = {{"id", id}}, .body = std::move(body)};
}

// Routes a registry may not have deployed yet: a 405, or a 404 without a
// code, is reported as "unavailable" rather than as a failure.
Route pending(std::string_view method, std::string_view path, const std::string& id, std::optional<Json> body,
              const char* verb) {
    Route route = on_pr(method, path, id, std::move(body));
    // Expanded before `unavailable` is set, since both its data and its message name the real
    // address. For `pr diff` with id "12" the message starts "`pr diff` (GET /api/prs/12/diff) is
    // not live".
    std::string endpoint = routes::expand(route);
    route.unavailable = routes::Unavailable{
        .data = {{"verb", verb}, {"endpoint", endpoint}},
        .message = fmt::format("`{}` ({} {}) is not live on this registry yet", verb, method, endpoint),
        .action = "create/list/view/comment/merge/close are live; the review lifecycle is tracked in the server backlog",
        .missing = [](const JsonResponse& answer) { return answer.status == 405 || common::route_missing(answer); }};
    return route;
}

Route route(RavuClient&, const List& v) {
    std::optional<std::string> status;
    // An empty `v.status` equals no state, so `status` stays empty; PrState::Merged gives
    // "merged".
    for (const auto& [state, word] : STATE_WORDS)
        if (v.status == state) status = word;
    return {.method = "GET",
            .path = "/api/pages/{ref}/prs",
            .params = {{"ref", v.reference}},
            .query = common::build_query({{"status", status}})};
}

Route route(RavuClient&, const View& v) { return on_pr("GET", "/api/prs/{id}", v.id); }

// Building this route has effects of its own: the attachments are dealt with by append, which is
// given the client, before the comment is posted. If it throws, no comment is sent. The expanded
// GET path is passed to it as text, beside the page typed, if any.
Route route(RavuClient& client, const Comment& v) {
    std::string text = thread_uploads::append(client, v.page, routes::expand(on_pr("GET", "/api/prs/{id}", v.id)),
                                                  "PR", v.body, v.images, v.files);
    return on_pr("POST", "/api/prs/{id}/comments", v.id, Json{{"body", text}});
}

Route route(RavuClient&, const Close& v) { return on_pr("POST", "/api/prs/{id}/close", v.id, Json::object()); }

Route route(RavuClient&, const Diff& v) { return pending("GET", "/api/prs/{id}/diff", v.id, std::nullopt, "pr diff"); }

// With both flags the action is "request-changes"; with neither the command fails before any
// request is made.
Route route(RavuClient&, const Review& v) {
    // Asking for changes outweighs an approval given on the same line.
    const char* action = v.request_changes ? "request-changes" : v.approve ? "approve" : nullptr;
    if (!action) bail("specify --approve or --request-changes");
    Json review = {{"action", action}};
    if (v.body) review["body"] = *v.body;
    return pending("POST", "/api/prs/{id}/review", v.id, std::move(review), "pr review");
}

Route route(RavuClient&, const Revert& v) {
    return pending("POST", "/api/prs/{id}/revert", v.id, Json::object(), "pr revert");
}

Route route(RavuClient&, const Ready& v) {
    return pending("POST", "/api/prs/{id}/ready", v.id, Json::object(), "pr ready");
}

Route route(RavuClient&, const Reopen& v) {
    return pending("POST", "/api/prs/{id}/reopen", v.id, Json::object(), "pr reopen");
}

}  // namespace

void run(const PrCommand& command, RavuClient& client) {
    // For Create and Merge the exact lambdas win over the generic one, as a non-template is
    // preferred when both match equally. The remaining verbs take the generic one, where the type
    // of `v` picks the route() overload.
    std::visit(Overloaded{
                   [&](const Create& v) { create(v, client); },
                   [&](const Merge& v) { merge(v, client); },
                   [&](const auto& v) { routes::run(client, route(client, v)); },
               },
               command);
}

}  // namespace orik::commands::pr
