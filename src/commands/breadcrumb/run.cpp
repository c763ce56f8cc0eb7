/*
 * Turns a parsed breadcrumb command into the description of one HTTP request and has the shared
 * route runner carry it out. route() picks method, path, parameters and body by verb without
 * sending anything. Posting also hands over a function that derives hints from the answer, which
 * is how a breadcrumb still awaiting approval gets its warning.
 */
#include <fmt/format.h>

#include "commands/breadcrumb/breadcrumb.hpp"
#include "commands/routes.hpp"
#include "util/overloaded.hpp"
#include "util/json_read.hpp"

namespace orik::commands::breadcrumb {
namespace {

// Options that were not given are left out, not sent as null: label "Setup" with category fork
// gives {"label":"Setup","category":"fork"}.
Json post_body(const Post& post) {
    Json body = {{"label", post.label}};
    if (post.target_url) body["target_url"] = *post.target_url;
    if (post.category) body["category"] = category_word(*post.category);
    return body;
}

// A new breadcrumb that waits for approval is not a live link yet; say so,
// and say who can approve it.
Hints pending_hints(const Json& answer) {
    // Only a boolean true under "pending" brings the warning; an answer that is no object, a
    // missing key, or a value such as 1 or "true" gives no hints.
    if (!answer.is_object()) return {};
    auto pending = answer.find("pending");
    if (pending == answer.end() || !pending->is_boolean() || !pending->get<bool>()) return {};
    auto can = answer.find("canApprove");
    // A missing or non-boolean "canApprove" counts as no, so the user is then told to wait for the
    // owner.
    bool can_approve = can != answer.end() && can->is_boolean() && can->get<bool>();
    // The answer's own command is preferred; the fallback keeps <id> as a placeholder to fill in.
    std::string approve = read::text_or(answer, "approveCmd", "orik-wiki breadcrumb approve <id>");
    std::string action =
        can_approve ? fmt::format("you own/co-own the target page, so you can approve it yourself: {}", approve)
                    : fmt::format("it stays pending until the page owner or their org approves it (they run: {})",
                                  approve);
    Hint hint = Hint::warn("BREADCRUMB_PENDING",
                           "breadcrumb posted, but PENDING approval -- it is not a live/clickable link yet (it shows "
                           "as a 'pending approval' badge until approved).")
                    .with_action(std::move(action));
    // The command is attached only for a user who can approve; others see it just in the action
    // text, as what the owner runs.
    if (can_approve) hint = std::move(hint).with_cmd(approve);
    return {std::move(hint)};
}

// POST with {} to follow or pin; DELETE without a body to undo it.
routes::Route toggle(std::string_view path, const std::string& id, bool remove) {
    // With id "7" and remove set this gives a DELETE with no body; without remove, a POST with {}.
    // The explicit optional gives both arms of the body's choice one type.
    return {.method = remove ? "DELETE" : "POST",
            .path = path,
            .params = {{"id", id}},
            .body = remove ? std::nullopt : std::optional<Json>(Json::object())};
}

// std::visit needs the same return type from each arm. Those that return a braced list must spell
// it out, as it cannot be deduced; the last two take it from toggle(). A verb added to the variant
// without an arm here does not compile.
routes::Route route(const BreadcrumbCommand& command) {
    return std::visit(
        Overloaded{
            [](const List& v) -> routes::Route {
                return {.method = "GET", .path = "/api/pages/{ref}/breadcrumbs", .params = {{"ref", v.reference}}};
            },
            [](const Post& v) -> routes::Route {
                // Same path as the listing, told apart by the method. pending_hints is passed
                // uncalled, because it needs the answer to the request.
                return {.method = "POST",
                        .path = "/api/pages/{ref}/breadcrumbs",
                        .params = {{"ref", v.reference}},
                        .body = post_body(v),
                        .hints = pending_hints};
            },
            [](const Approve& v) -> routes::Route {
                return {.method = "PUT",
                        .path = "/api/breadcrumbs/{id}/approve",
                        .params = {{"id", v.id}},
                        .body = Json::object()};
            },
            [](const Reject& v) -> routes::Route {
                // Differs from approving only in the last path segment; both send an empty object
                // as the body.
                return {.method = "PUT",
                        .path = "/api/breadcrumbs/{id}/reject",
                        .params = {{"id", v.id}},
                        .body = Json::object()};
            },
            [](const Follow& v) { return toggle("/api/breadcrumbs/{id}/follow", v.id, v.remove); },
            [](const Pin& v) { return toggle("/api/breadcrumbs/{id}/pin", v.id, v.remove); },
        },
        command);
}

}  // namespace

void run(const BreadcrumbCommand& command, RavuClient& client) { routes::run(client, route(command)); }

}  // namespace orik::commands::breadcrumb
