/*
 * Carries out a parsed issue command. run() visits the variant: create, comment and edit go to
 * functions of their own, while the other verbs pass through a route() overload that builds the
 * request for routes::run. The overloads that act on one issue resolve it first, and that lookup
 * is itself a request, so building a route can already reach the registry or end the process.
 * Triage, close and reopen share one route and differ in the object they send.
 */
#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/discussion/discussion.hpp"
#include "commands/discussion/refs.hpp"
#include "commands/discussion/verbs.hpp"
#include "commands/routes.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::discussion {
namespace {

using routes::Route;

// Each verb below resolves its issue, takes any step that must come first,
// and yields the one request whose answer is printed.

Route route(RavuClient&, const List& v) {
    // An unset filter reaches build_query as an empty optional, not as an empty word. The client
    // stays unnamed because a list names a page and has no issue to resolve.
    std::optional<std::string> status, category;
    if (v.status) status = wire_name(*v.status);
    if (v.category) category = wire_name(*v.category);
    return {.method = "GET",
            .path = "/api/pages/{ref}/discussions",
            .params = {{"ref", v.reference}},
            .query = common::build_query({{"status", status}, {"category", category}})};
}

// The separate number is passed along; when it is set, v.id is the page reference and is not split
// at '#'.
Route route(RavuClient& client, const View& v) {
    return {.method = "GET", .path = "/api/discussions/{id}", .params = {{"id", resolve_issue_id(client, v.id, v.number)}}};
}

Route route(RavuClient& client, const Answer& v) {
    // Only the issue is looked up; reply_id goes into the path as given. The path says everything,
    // so the body is an empty object.
    return {.method = "PUT",
            .path = "/api/discussions/{id}/replies/{reply_id}/answer",
            .params = {{"id", resolve_issue_id(client, v.id)}, {"reply_id", v.reply_id}},
            .body = Json::object()};
}

// Sends the object exactly as received, so the caller decides which keys are present: closing
// passes {"status": "closed"} and nothing more.
Route set_triage(const std::string& global_id, Json triage) {
    return {.method = "PUT", .path = "/api/discussions/{id}/triage", .params = {{"id", global_id}}, .body = std::move(triage)};
}

// Of a contradictory pair (--pin with --unpin), the setting flag wins.
Json triage_object(const Triage& v) {
    Json triage = Json::object();
    if (v.status) triage["status"] = wire_name(*v.status);
    // The key appears when either flag is set and takes its value from pin: --pin gives true,
    // --unpin alone gives false, and neither leaves the key out.
    if (v.pin || v.unpin) triage["is_pinned"] = v.pin;
    if (v.lock || v.unlock) triage["is_locked"] = v.lock;
    // An empty list means no label was given, so the key is left out.
    if (!v.labels.empty()) triage["labels"] = v.labels;
    return triage;
}

Route route(RavuClient& client, const Triage& v) {
    // Resolved before the settings are looked at, so a bad reference is reported ahead of a
    // missing flag.
    std::string global_id = resolve_issue_id(client, v.id);
    Json triage = triage_object(v);
    // The test is made on the built object, so it also covers a setting added to triage_object
    // later.
    if (triage.empty()) bail("nothing to triage: pass --status, --pin/--unpin, --lock/--unlock, or --label");
    return set_triage(global_id, std::move(triage));
}

Route route(RavuClient& client, const Close& v) {
    // Resolved once and used for both requests, so the reply and the status change go to the same
    // issue.
    std::string global_id = resolve_issue_id(client, v.id);
    if (v.comment) {
        // The closing words go first; when they are refused the issue stays open.
        JsonResponse reply = client.send_raw("POST", discussion_path(global_id) + "/replies", Json{{"body", *v.comment}});
        if (!common::succeeded(reply.status)) output::emit_error(reply.status, reply.body);
    }
    return set_triage(global_id, {{"status", "closed"}});
}

Route route(RavuClient& client, const Reopen& v) {
    return set_triage(resolve_issue_id(client, v.id), {{"status", "open"}});
}

// Registries that have not deployed the subscription route answer a 404
// without a code; that is reported, not treated as a failure.
Route subscription(const std::string& global_id, const char* state) {
    // The state is one of "subscribed", "default" or "muted", depending on the verb. The id is
    // repeated in the data of unavailable because the report made from it has no server answer to
    // name the issue.
    return {.method = "PUT",
            .path = "/api/discussions/{id}/subscription",
            .params = {{"id", global_id}},
            .body = Json{{"state", state}},
            .unavailable = routes::Unavailable{
                .data = {{"id", global_id}},
                .message = "issue subscribe/mute (PUT /api/discussions/:id/subscription) is not live on this registry yet",
                .action = "the verb is wired; retry once the server deploys the subscription endpoint"}};
}

Route route(RavuClient& client, const Subscribe& v) {
    return subscription(resolve_issue_id(client, v.id), v.default_ ? "default" : "subscribed");
}

Route route(RavuClient& client, const Mute& v) { return subscription(resolve_issue_id(client, v.id), "muted"); }

Route route(RavuClient& client, const React& v) {
    // The reaction route has no id in its path, so the target is named in the body by type and
    // global id.
    Json reaction = {{"target_type", "discussion"}, {"target_id", resolve_issue_id(client, v.id)}};
    if (v.note) reaction["note"] = *v.note;
    // Removing sends the same body, note included, to the same path; only the method changes.
    return {.method = v.remove ? "DELETE" : "POST", .path = "/api/reactions", .body = std::move(reaction)};
}

Route route(RavuClient& client, const EditComment& v) {
    // An unreadable file is reported before anything is sent.
    std::optional<std::string> text = common::body_from(v.body, v.body_file);
    return {.method = "PATCH",
            .path = "/api/discussions/{id}/replies/{reply_id}",
            .params = {{"id", resolve_issue_id(client, v.id)}, {"reply_id", v.reply_id}},
            .body = Json{{"body", text.value_or("")}}};
}

Route route(RavuClient& client, const DeleteComment& v) {
    // The lookup covers the issue alone; reply_id is put into the path as given.
    return {.method = "DELETE",
            .path = "/api/discussions/{id}/replies/{reply_id}",
            .params = {{"id", resolve_issue_id(client, v.id)}, {"reply_id", v.reply_id}}};
}

Route route(RavuClient& client, const Delete& v) {
    // The lookup comes before the confirmation test so that the refusal can name the global id. A
    // reference that does not resolve is therefore reported first, with or without --confirm.
    std::string global_id = resolve_issue_id(client, v.id);
    if (!v.confirm)
        bail("refusing to delete issue {}: this removes the issue and all of its replies for everyone. Re-run with "
             "--confirm.",
             global_id);
    return {.method = "DELETE", .path = "/api/discussions/{id}", .params = {{"id", global_id}}};
}

}  // namespace

void run(const DiscussionCommand& command, RavuClient& client) {
    // The lambdas for Create, Comment and Edit win over the generic one for their own types. Every
    // other alternative lands in the generic lambda, so a verb added to the variant needs a
    // route() overload or a lambda of its own before this compiles.
    std::visit(Overloaded{
                   [&](const Create& v) { create(v, client); },
                   [&](const Comment& v) { comment(v, client); },
                   [&](const Edit& v) { edit(v, client); },
                   [&](const auto& v) { routes::run(client, route(client, v)); },
               },
               command);
}

}  // namespace orik::commands::discussion
