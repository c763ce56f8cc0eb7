// `page hero`: set, clear or read a page's hero; local assets are pushed into
// the page repository first so the hero always names a repository path.
#include <filesystem>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/page/verbs.hpp"
#include "commands/repo/repo.hpp"
#include "hints/error_map.hpp"
#include "output.hpp"
#include "util/case_map.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"

namespace orik::commands::page {
namespace {

namespace fs = std::filesystem;

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// "screenshots/hero.<ext>", the extension taken from the final component so a
// dotted directory ("v1.2/shot") cannot leak into the repository path.
std::string asset_repo_path(const std::string& asset) {
    std::string ext = fs::path(asset).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return "screenshots/hero." + (ext.empty() ? std::string("png") : utf8_lower(ext));
}

// The path the hero should name for `asset`: a file on the local disk is
// pushed into the page repository first; anything else (an absolute path, a
// web address, a repository path) is passed on as typed.
std::string maybe_push_asset(RavuClient& client, const std::string& seg, const std::string& asset) {
    if (is_absolute(asset)) return asset;
    // Looked up once: what is found there is what is read.
    UniqueFd found = find_path(asset).fd;
    if (!found) return asset;
    std::string repo_path = asset_repo_path(asset);
    JsonResponse response =
        repo::upload_files(client, seg, "Set hero asset", {{repo_path, read_found_file(found.get(), asset)}});
    if (!common::succeeded(response.status))
        bail("auto-push of {} failed (HTTP {}): {}", asset, response.status,
             read::text(response.body, "error").value_or(""));
    return repo_path;
}

[[noreturn]] void refuse_local_image(const Hero& args) {
    output::fail(Json{{"image", *args.image}},
                 {Hint::error("IMAGE_IS_LOCAL_PATH",
                              "--image takes a page-repo path (e.g. docs/hero.png), not a local filesystem path")
                      .with_action("push the file into the page repo first, then reference it by its repo path")
                      .with_cmd(fmt::format("orik-wiki repo push {} --files <local-file> -m \"new hero\" && orik-wiki "
                                            "page hero {} --image <repo-path>",
                                            args.reference, args.reference))});
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

void show_status(const Hero& args, RavuClient& client, const std::string& path) {
    JsonResponse response = client.send_raw("GET", path);
    if (common::route_missing(response)) {
        common::print_unavailable(
            Json{{"endpoint", path}},
            "the hero meta/freshness endpoint (GET /api/pages/:owner/:slug/hero) is not live yet",
            "set a hero with --headline/--subhead/--screenshot (or --clear); the freshness check lights up when the "
            "endpoint ships");
        return;
    }
    // A 404 that names its reason (no such page, say) still only means
    // there is no hero to show.
    if (response.status == 404) {
        output::print_envelope("unavailable", Json{{"reference", args.reference}, {"hero", nullptr}},
                               hints::error_map::from_response(404, response.body), false);
        return;
    }
    common::finish(response);
}

}  // namespace

void hero(const Hero& args, RavuClient& client) {
    if (args.image && is_absolute(*args.image)) refuse_local_image(args);
    std::string seg = common::pkg_path_segment(args.reference);
    std::string path = "/api/pages/" + seg + "/hero";
    if (args.clear) return common::finish(client.send_raw("POST", path, Json{{"path", nullptr}}));
    if (args.headline || args.subhead || args.screenshot) {
        std::optional<std::string> screenshot = args.screenshot;
        if (screenshot) screenshot = maybe_push_asset(client, seg, *screenshot);
        Json body = {{"headline", optional_text(args.headline)},
                     {"subhead", optional_text(args.subhead)},
                     {"screenshot", optional_text(screenshot)}};
        if (args.accent) body["accent"] = *args.accent;
        return common::finish(client.send_raw("POST", path, body));
    }
    if (args.image)
        return common::finish(client.send_raw("POST", path, Json{{"path", maybe_push_asset(client, seg, *args.image)}}));
    show_status(args, client, path);
}

}  // namespace orik::commands::page
