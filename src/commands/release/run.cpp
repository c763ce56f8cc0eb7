/*
 * Turns a parsed `release` command into its HTTP request. Verbs that amount to one request have a
 * route() overload that checks the input and builds method, path, parameters and body, which
 * routes::run then sends. Upload, download and verify need more than that and go to their own
 * functions. Page routes accept a bare slug, while package routes pass the owner check first. Bad
 * input is refused while the route is built, before anything is sent.
 */
#include <fmt/format.h>

#include "commands/common.hpp"
#include "commands/release/release.hpp"
#include "commands/release/shared.hpp"
#include "commands/release/verbs.hpp"
#include "commands/routes.hpp"
#include "util/error.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::release {
namespace {

// Tells a coded answer from a bare one. The `missing` tests below take a 404 without a code as a
// sign that the registry lacks the route, and a 404 with one as an answer about the release or
// asset itself.
bool has_code(const Json& body) { return body.is_object() && body.contains("code"); }

// A route of one page's releases; a bare slug is fine there.
routes::Route page_route(std::string_view method, std::string_view path, const std::string& reference,
                         const std::string& version = {}) {
    // The list and create paths have no {version}, so they leave the version empty here.
    return {.method = method, .path = path, .params = {{"ref", reference}, {"version", version}}};
}

// A route of one published package version; it needs the owner.
routes::Route package_route(std::string_view method, std::string_view path, std::string_view verb,
                            const std::string& reference, const std::string& version) {
    // Called only for its refusal. The returned segment is dropped, because the reference travels
    // as the `ref` parameter.
    pkg_seg_owned(reference, verb);
    return page_route(method, path, reference, version);
}

// The version goes in the body because the create path does not carry it. Optional keys appear
// only when their option was given.
Json create_body(const Create& v) {
    Json body = {{"version", v.version}};
    if (v.title) body["title"] = *v.title;
    if (v.changelog) body["changelog"] = *v.changelog;
    if (v.binary_path) body["binary_path"] = *v.binary_path;
    return body;
}

// Holds only the fields to change. When both changelog options are given, the file is read and the
// inline text is ignored.
Json edit_body(const Edit& v) {
    Json body = Json::object();
    if (v.title) body["title"] = *v.title;
    if (v.changelog_file)
        body["changelog"] = common::read_user_text(*v.changelog_file);
    else if (v.changelog)
        body["changelog"] = *v.changelog;
    // `release edit a/b 1.0` with no options leaves an empty object, which is refused here instead
    // of being sent as a PATCH that changes nothing.
    if (body.empty()) bail("nothing to edit: pass --title and/or --changelog/--changelog-file");
    return body;
}

// First of the route() overloads that the generic branch of run() picks by type. A verb without an
// overload or a branch of its own there does not compile.
routes::Route route(const List& v) { return page_route("GET", "/api/pages/{ref}/releases", v.reference); }

routes::Route route(const View& v) {
    return page_route("GET", "/api/pages/{ref}/releases/{version}", v.reference, v.version);
}

routes::Route route(const Create& v) {
    routes::Route row = page_route("POST", "/api/pages/{ref}/releases", v.reference);
    row.body = create_body(v);
    return row;
}

routes::Route route(const Assets& v) {
    return package_route("GET", "/api/packages/{ref}/{version}/assets", "assets", v.reference, v.version);
}

routes::Route route(const Notes& v) {
    // Settled first: with a bare slug and an unreadable file, the file is the news.
    std::string text = common::notes_text(v.message, v.file);
    // The owner check happens inside this call, so it comes after the text has been settled.
    routes::Route row = package_route("PUT", "/api/packages/{ref}/{version}/notes", "notes", v.reference, v.version);
    row.body = Json{{"notes", std::move(text)}};
    return row;
}

routes::Route route(const Platform& v) {
    routes::Route row =
        package_route("PUT", "/api/packages/{ref}/{version}/platform", "platform", v.reference, v.version);
    // Both tags are folded to canonical names, so `darwin23` is sent as "macos". Text such as
    // `linux-x64` is refused, since this request changes only the OS. The new platform is checked
    // before `from`, so its error is the one shown when both are bad.
    std::string target = normalize_platform(v.platform);
    row.body = Json{{"platform", target}, {"from", normalize_platform(v.from)}};
    return row;
}

routes::Route route(const Edit& v) {
    routes::Route row = page_route("PATCH", "/api/pages/{ref}/releases/{version}", v.reference, v.version);
    row.body = edit_body(v);
    // What the user is told when the registry lacks this route: a 404 or 405 whose body has no
    // code. If the body has a code, neither status counts as missing.
    row.unavailable = routes::Unavailable{
        .data = {{"reference", v.reference}, {"version", v.version}},
        .message =
            "general release-edit (PATCH /api/pages/:owner/:slug/releases/:version) is not live on this "
            "registry yet",
        .action = "edit the changelog with `release notes` or re-tag platform with `release platform`",
        .command = fmt::format("orik-wiki release notes {} {} -m \"...\"", v.reference, v.version),
        .missing = [](const JsonResponse& r) { return (r.status == 404 || r.status == 405) && !has_code(r.body); },
    };
    return row;
}

routes::Route route(const DeleteAsset& v) {
    routes::Route row = package_route("DELETE", "/api/packages/{ref}/{version}/assets/{filename}", "delete-asset",
                                      v.reference, v.version);
    // Fills the {filename} slot of the path, which page_route knows nothing about.
    row.params.emplace_back("filename", v.filename);
    // Here a 405 counts as a missing route even when its body has a code, unlike in edit. A 404
    // still counts only without one, so a coded 404 about the file is not mistaken for a missing
    // route.
    row.unavailable = routes::Unavailable{
        .data = {{"reference", v.reference}, {"version", v.version}, {"filename", v.filename}},
        .message = "this registry does not serve single-asset deletion (the route is live on prod)",
        .action = "re-upload the version's assets, or remove the whole release, until DELETE .../assets/:file ships",
        .missing = [](const JsonResponse& r) { return r.status == 405 || (r.status == 404 && !has_code(r.body)); },
    };
    return row;
}

routes::Route route(const Delete& v) {
    // Refused before anything else: this unpublishes every platform's build.
    if (!v.confirm)
        bail(
            "refusing to delete release {}: this unpublishes the whole version (every platform's tarball + assets + "
            "tag) and re-points 'latest'. Re-run with --confirm.",
            v.version);
    routes::Route row =
        package_route("DELETE", "/api/packages/{ref}/releases/{version}", "delete", v.reference, v.version);
    // The string carries its own question mark. Without `--force` no query is set.
    if (v.force) row.query = "?force=true";
    return row;
}

}  // namespace

// The three typed lambdas win overload resolution over the generic one for their own types, and
// every other alternative goes through route().
void run(const ReleaseCommand& command, RavuClient& client) {
    std::visit(Overloaded{
                   [&](const Upload& v) { upload(client, v); },
                   [&](const Download& v) {
                       // The fields are filled by position, in the order DownloadRequest declares
                       // them. Platform and arch have the same type, so swapping them there would
                       // still compile and filter wrongly.
                       download(client, {v.reference, v.version, v.platform, v.arch, v.out, false});
                   },
                   [&](const Verify& v) {
                       // Same pass with `verify` set. `out` stays empty because nothing is written
                       // in that mode.
                       download(client, {v.reference, v.version, v.platform, v.arch, {}, true});
                   },
                   [&](const auto& v) { routes::run(client, route(v)); },
               },
               command);
}

}  // namespace orik::commands::release
