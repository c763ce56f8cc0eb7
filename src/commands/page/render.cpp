// `page render`: the clean public address of a page file, when the registry
// serves one.
#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/page/verbs.hpp"
#include "output.hpp"
#include "util/error.hpp"

namespace orik::commands::page {
namespace {

// Ends the command through output::fail, so callers need no return after it. The 404 in the data
// is fixed here rather than passed in.
[[noreturn]] void not_found(const Render& args) {
    output::fail(Json{{"reference", args.reference}, {"path", args.path}, {"http_status", 404}},
                 {Hint::warn("RENDER_NOT_FOUND",
                             fmt::format("render 404: '{}' was not found, or its source is private and not readable "
                                         "by you",
                                         args.path))
                      .with_action("check the path; rendering a private-source page's source files needs read access")});
}

// The render route answered 404: either it is not deployed here, or the file
// is missing (or hidden from this user). The file route tells them apart.
void probe_file(const Render& args, RavuClient& client, const std::string& file_route,
                const std::string& render_route) {
    // Declared outside the try block so that its status can still be read after the request.
    BytesResponse file;
    try {
        file = client.get_bytes(file_route);
    } catch (const Error&) {
        // A request that throws ends in the same report as one that answers with a failure status.
        not_found(args);
    }
    if (!common::succeeded(file.status)) not_found(args);
    // Reached only when the file itself could be fetched, so the earlier 404 is put down to the
    // route.
    common::print_unavailable(Json{{"endpoint", render_route}},
                              "the no-chrome render route (GET /:owner/:slug/render/:path) is not live on this "
                              "registry yet",
                              "the file is reachable via the wiki UI; the clean render URL lights up when the route "
                              "ships");
}

}  // namespace

void render(const Render& args, RavuClient& client) {
    // A reference without an owner is refused before any request is sent.
    if (!common::split_ref(args.reference).first)
        bail("page render needs an owner-qualified page: orik-wiki page render <owner>/<slug> <file>");
    std::string seg = common::pkg_path_segment(args.reference);
    std::string segs = common::encode_path_segments(args.path);
    // Kept without the base URL because it is used three ways: as the request path, as the tail of
    // render_url and as the endpoint probe_file reports. With seg `a/b` and segs `c.html` it is
    // `/a/b/render/c.html`.
    std::string render_route = "/" + seg + "/render/" + segs;
    BytesResponse page = client.get_bytes(render_route);
    if (common::succeeded(page.status)) {
        output::emit(Json{{"render_url", client.base_url() + render_route},
                          {"path", args.path},
                          {"bytes", page.body.size()},
                          {"status", "live"}});
        return;
    }
    // Only a 404 is ambiguous enough for a second request; a 500, say, falls through to the bail
    // below with its status.
    if (page.status == 404) return probe_file(args, client, "/api/pages/" + seg + "/files/" + segs, render_route);
    bail("render {} {} returned HTTP {}", args.reference, args.path, page.status);
}

}  // namespace orik::commands::page
