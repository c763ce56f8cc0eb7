/*
 * Dispatches a parsed `repo` command to the code that carries it out. Verbs that need work of
 * their own, such as cloning or pushing, call their function directly; the others are only
 * described as a route by an overload of route(), and one shared runner sends it. Checks on the
 * arguments sit in those overloads, so a refused command throws before its request is made.
 */
#include "commands/common.hpp"
#include "commands/repo/repo.hpp"
#include "commands/repo/shared.hpp"
#include "commands/repo/verbs.hpp"
#include "commands/routes.hpp"
#include "util/error.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::repo {
namespace {

// Without a `body` the route carries none at all, which differs from the empty object that
// undelete and fork pass on purpose.
routes::Route page_route(std::string_view method, std::string_view path, const std::string& reference,
                         std::optional<Json> body = std::nullopt, std::string query = {}) {
    return {.method = method, .path = path, .params = {{"ref", reference}}, .query = std::move(query), .body = std::move(body)};
}

routes::Route route(const Contributors& v) {
    return page_route("GET", "/api/pages/{ref}/contributors", v.reference);
}

routes::Route route(const Log& v) {
    return page_route("GET", "/api/pages/{ref}/log", v.reference, std::nullopt,
                      v.limit ? "?limit=" + std::to_string(*v.limit) : "");
}

routes::Route route(const Rm& v) {
    return {.method = "DELETE",
            .path = "/api/pages/{ref}/files/{path}",
            .params = {{"ref", v.reference}, {"path", v.path}}};
}

// `confirm` is checked here and reaches the registry only for a hard delete, as
// "?hard=true&confirm=alice%2Fold-page"; a plain delete has no query.
routes::Route route(const Delete& v) {
    if (!v.confirm) bail("refusing to delete without --confirm. Re-run with --confirm.");
    // The confirmation names the whole reference as one value ("alice%2Fold-page").
    return page_route("DELETE", "/api/pages/{ref}", v.reference, std::nullopt,
                      v.hard ? "?hard=true&confirm=" + common::percent_encode(v.reference) : "");
}

routes::Route route(const Undelete& v) {
    // Unlike delete's, this confirmation is the page segment, its "/" as is.
    return page_route("POST", "/api/pages/{ref}/undelete", v.reference, Json::object(),
                      v.confirm_not_bloat ? "?confirm=" + common::pkg_path_segment(v.reference) : "");
}

// An organisation wins when both targets are given, and the user is then ignored.
routes::Route route(const Transfer& v) {
    Json body;
    if (v.to_org) body = {{"org", *v.to_org}};
    else if (v.to_user) body = {{"user", *v.to_user}};
    else bail("specify --to-org <org> or --to-user <handle>");
    return page_route("POST", "/api/pages/{ref}/transfer", v.reference, std::move(body));
}

// This route takes the bare slug: "alice/old-page" is sent as "old-page".
routes::Route route(const Reindex& v) {
    return {.method = "POST",
            .path = "/api/admin/reindex/{slug}",
            .params = {{"slug", page_name(v.reference)}},
            .body = Json::object()};
}

routes::Route route(const Fork& v) {
    return page_route("POST", "/api/pages/{ref}/fork", v.reference, v.org ? Json{{"owner", *v.org}} : Json::object());
}

}  // namespace

// The lambdas that name a type are preferred to the generic one, which takes every remaining verb.
// A verb added to the variant therefore needs either its own lambda here or a route() overload, or
// this does not compile.
void run(const RepoCommand& command, RavuClient& client) {
    std::visit(
        Overloaded{
            [&](const Clone& v) { clone_into(client, v.reference, v.dir.value_or(page_name(v.reference)), v.git_ref); },
            [&](const Download& v) { download_archive(client, v); },
            [&](const Pull& v) { clone_into(client, v.reference, v.dir, v.git_ref); },
            [&](const Push& v) { push(client, v); },
            [&](const Show& v) { show(client, v); },
            [&](const Status& v) { status(client, v.reference); },
            [&](const Rename& v) { rename(client, v); },
            [&](const auto& v) { routes::run(client, route(v)); },
        },
        command);
}

}  // namespace orik::commands::repo
