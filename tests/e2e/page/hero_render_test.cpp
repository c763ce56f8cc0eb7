// page hero (with the asset push) and page render against the fake registry.
#include <gtest/gtest.h>

#include <fstream>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/hint_json.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"
#include "hints/error_map.hpp"

namespace orik::test {
namespace {

// Runs the hero command against canned registry replies and compares exit status, output streams
// and the recorded requests. A test first writes any local asset under the home directory and sets
// replies with registry.on, then calls env.run, then reads registry.requests(). A reply stays in
// force until the same method and path is set again, and clear_requests drops the recorded
// requests but not the replies. The render tests further down work in the same way without local
// files.
class PageHero : public RegistryTest {
protected:
    // Takes a path relative to the home directory; an absolute one would replace it in the join.
    // Parent directories are created first because ofstream does not create them. The stream is a
    // temporary, so the bytes are flushed and the file closed before the caller goes on to run the
    // command.
    void write(const std::filesystem::path& relative, const std::string& bytes) {
        std::filesystem::path file = env.home() / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
};

TEST_F(PageHero, SettingModesSendOneBody) {
    write("Shot.png", "local");  // present, but absolute and repository paths never look at it
    // This path is pasted unescaped into an expected JSON body below, so it must hold no quote or
    // backslash.
    const std::string abs = (env.home() / "Shot.png").string();
    // The rows fix which option wins. --clear beats everything and sends a null path, even beside
    // --headline and --image. Any text or screenshot option comes next and drops --image: "Hi"
    // with docs/x.png sends the headline and a null screenshot. --image alone sends its path and
    // drops --accent, and --accent alone sets nothing, so the command falls back to the status
    // GET. In the text form absent fields are sent as null, except accent, which is left out.
    const std::vector<RouteCase> cases = {
        {{"page", "hero", "o/p", "--clear", "--headline", "Hi", "--image", "docs/x.png"}, "POST", "/api/pages/o/p/hero",
         R"({"path":null})"},
        {{"page", "hero", "o/p", "--headline", "Hi", "--image", "docs/x.png", "--accent", "red"}, "POST",
         "/api/pages/o/p/hero", R"({"headline":"Hi","subhead":null,"screenshot":null,"accent":"red"})"},
        {{"page", "hero", "o/p", "--subhead", "S", "--screenshot", "https://x.test/a.png"}, "POST",
         "/api/pages/o/p/hero", R"({"headline":null,"subhead":"S","screenshot":"https://x.test/a.png"})"},
        {{"page", "hero", "o/p", "--screenshot", abs}, "POST", "/api/pages/o/p/hero",
         R"({"headline":null,"subhead":null,"screenshot":")" + abs + R"("})"},
        {{"page", "hero", "o/p", "--image", "docs/hero.png", "--accent", "red"}, "POST", "/api/pages/o/p/hero",
         R"({"path":"docs/hero.png"})"},
        {{"page", "hero", "o/p", "--accent", "red"}, "GET", "/api/pages/o/p/hero", std::nullopt},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c);
}

// --clear is on the line too, so this shows that the path check runs before the precedence that
// would otherwise let --clear win. An absolute path is refused for --image, while --screenshot
// accepts one in the table above.
TEST_F(PageHero, AbsoluteImageIsRefusedBeforeAnything) {
    RunResult r = env.run({"page", "hero", "o/p", "--image", "/tmp/shot.png", "--clear", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err_json(),
              (Json{{"status", "error"},
                    {"data", {{"image", "/tmp/shot.png"}}},
                    {"hints", Json::array({with_cmd(
                                  hint("error", "IMAGE_IS_LOCAL_PATH",
                                       "--image takes a page-repo path (e.g. docs/hero.png), not a local filesystem path",
                                       "push the file into the page repo first, then reference it by its repo path"),
                                  "orik-wiki repo push o/p --files <local-file> -m \"new hero\" && orik-wiki page hero "
                                  "o/p --image <repo-path>")})}}));
    EXPECT_TRUE(registry.requests().empty());
}

// A 404 has two meanings here, told apart by whether the body has a "code" key. Without it the
// route itself is taken as missing; with it the page is. Both exit 0 as "unavailable", but with
// different data.
TEST_F(PageHero, StatusReadsTurnA404IntoUnavailable) {
    const Json endpoint_missing = {
        {"status", "unavailable"},
        {"data", {{"endpoint", "/api/pages/o/p/hero"}}},
        {"hints", Json::array({hint("warn", "ENDPOINT_NOT_YET_AVAILABLE",
                                    "the hero meta/freshness endpoint (GET /api/pages/:owner/:slug/hero) is not live yet",
                                    "set a hero with --headline/--subhead/--screenshot (or --clear); the freshness "
                                    "check lights up when the endpoint ships")})}};
    // An empty body must be handled like a JSON body without a code, so a failed parse may not
    // become an error.
    for (const Reply& reply : {Reply::json(404, {{"error", "Not Found"}}), Reply::empty(404)}) {
        registry.on("GET", "/api/pages/o/p/hero", reply);
        RunResult r = env.run({"page", "hero", "o/p", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json(), endpoint_missing) << reply.body;
    }

    // The second body has a null code: the presence of the key decides, not its value.
    for (const Json& body : {Json{{"error", "no such page"}, {"code", "PAGE_NOT_FOUND"}}, Json{{"code", nullptr}}}) {
        registry.on("GET", "/api/pages/o/p/hero", Reply::json(404, body));
        RunResult r = env.run({"page", "hero", "o/p", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        Json expected = {{"status", "unavailable"}, {"data", {{"reference", "o/p"}, {"hero", nullptr}}}};
        // The expected hints come from the same mapper the program uses, so catalogue wording can
        // change without touching this test. When the mapper returns none, the "hints" key must be
        // absent rather than an empty array.
        Json hints = to_json(hints::error_map::from_response(404, body));
        if (!hints.empty()) expected["hints"] = hints;
        EXPECT_EQ(r.out_json(), expected) << body.dump();
    }

    // Softening applies to 404; a 500 on the same read is still an error.
    const Json broken = {{"error", "boom"}};
    registry.on("GET", "/api/pages/o/p/hero", Reply::json(500, broken));
    expect_refused(env.run({"page", "hero", "o/p", "--json"}), 500, broken);
}

// A relative path to an existing file takes two requests: the file is pushed under a fixed
// screenshots/hero name, then the hero is set to that repository path instead of the local one.
TEST_F(PageHero, LocalAssetsArePushedIntoTheRepositoryFirst) {
    struct Case {
        std::string asset;
        std::string repo_path;
        std::vector<std::string> flag;
    };
    // The upper-case extension must come out in lower case, as hero.jpg.
    write("Shot.JPG", "jpeg bytes");
    // The dot belongs to the directory, so the file has no extension and gets .png. Searching the
    // whole path for the last dot would give "2/shot" instead.
    write("v1.2/shot", "no extension");
    const std::vector<Case> cases = {
        {"Shot.JPG", "screenshots/hero.jpg", {"--screenshot"}},
        {"v1.2/shot", "screenshots/hero.png", {"--image"}},
    };
    registry.on("POST", "/api/pages/o/p/files", Reply::json(200, {{"ok", true}}));
    registry.on("POST", "/api/pages/o/p/hero", Reply::json(200, {{"ok", true}}));
    for (const Case& c : cases) {
        // Requests from the previous row must go, or the indexes 0 and 1 below would point at
        // them.
        registry.clear_requests();
        std::vector<std::string> args = {"page", "hero", "o/p"};
        args.insert(args.end(), c.flag.begin(), c.flag.end());
        args.push_back(c.asset);
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto requests = registry.requests();
        // Order matters as well as count: the push is request 0 and the hero is request 1. The
        // assertion also guards the indexing that follows.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].path, "/api/pages/o/p/files");
        ASSERT_EQ(requests[0].parts.size(), 2u);
        EXPECT_EQ(requests[0].parts[0].name, "message");
        EXPECT_EQ(requests[0].parts[0].content, "Set hero asset");
        EXPECT_EQ(requests[0].parts[1].name, "files");
        EXPECT_EQ(requests[0].parts[1].filename, c.repo_path);
        EXPECT_EQ(requests[0].parts[1].content_type, "");
        // The flag still picks the body form after the push: --image sends a path, --screenshot
        // sends the text form with nulls.
        std::string body = c.flag[0] == "--image"
                               ? R"({"path":")" + c.repo_path + R"("})"
                               : R"({"headline":null,"subhead":null,"screenshot":")" + c.repo_path + R"("})";
        EXPECT_EQ(requests[1].body, body);
    }
}

// If the hero were set after a failed push, it would point at a file the repository does not hold.
// The message joins the local name, the HTTP status and the registry's own error text.
TEST_F(PageHero, AFailedPushStopsBeforeTheHero) {
    write("shot.png", "png bytes");
    registry.on("POST", "/api/pages/o/p/files", Reply::json(507, {{"error", "quota exceeded"}}));
    RunResult r = env.run({"page", "hero", "o/p", "--image", "shot.png", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "auto-push of shot.png failed (HTTP 507): quota exceeded");
    EXPECT_TRUE(registry.requests_to("POST", "/api/pages/o/p/hero").empty());
}

class PageRender : public RegistryTest {};

TEST_F(PageRender, LiveRouteGivesTheAddress) {
    // The space is encoded as %20 but the slashes stay, since they separate path segments. The
    // output keeps both forms: render_url is encoded, path is as typed. The 1234-character body is
    // what "bytes" must report.
    registry.on("GET", "/o/p/render/docs/privacy%20notice.html", Reply::text(200, std::string(1234, 'x'), "text/html"));
    RunResult r = env.run({"page", "render", "o/p", "docs/privacy notice.html", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json(), (Json{{"status", "ok"},
                                  {"data",
                                   {{"render_url", registry.url() + "/o/p/render/docs/privacy%20notice.html"},
                                    {"path", "docs/privacy notice.html"},
                                    {"bytes", 1234},
                                    {"status", "live"}}}}));
}

// A render 404 alone is ambiguous, so the command also asks the files endpoint. If the file is
// there, the route is missing and the run exits 0 as "unavailable"; if not, it is an error with
// exit 1.
TEST_F(PageRender, MissingRouteIsToldApartFromAMissingFile) {
    registry.on("GET", "/o/p/render/privacy.html", Reply::json(404, {{"error", "nope"}}));
    registry.on("GET", "/api/pages/o/p/files/privacy.html", Reply::text(200, "<html>"));
    RunResult live_file = env.run({"page", "render", "o/p", "privacy.html", "--json"});
    EXPECT_EQ(live_file.status, 0) << live_file.err;
    EXPECT_EQ(live_file.out_json(),
              (Json{{"status", "unavailable"},
                    {"data", {{"endpoint", "/o/p/render/privacy.html"}}},
                    {"hints", Json::array({hint("warn", "ENDPOINT_NOT_YET_AVAILABLE",
                                                "the no-chrome render route (GET /:owner/:slug/render/:path) is not live "
                                                "on this registry yet",
                                                "the file is reachable via the wiki UI; the clean render URL lights up "
                                                "when the route ships")})}}));

    const Json not_found = {
        {"status", "error"},
        {"data", {{"reference", "o/p"}, {"path", "privacy.html"}, {"http_status", 404}}},
        {"hints", Json::array({hint("warn", "RENDER_NOT_FOUND",
                                    "render 404: 'privacy.html' was not found, or its source is private and not "
                                    "readable by you",
                                    "check the path; rendering a private-source page's source files needs read access")})}};
    // A forbidden file is reported just like a missing one. http_status stays 404 in both rounds
    // because it is the render reply's status, not that of the file lookup.
    for (int status : {404, 403}) {
        registry.on("GET", "/api/pages/o/p/files/privacy.html", Reply::json(status, {{"code", "FORBIDDEN"}}));
        RunResult r = env.run({"page", "render", "o/p", "privacy.html", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_json(), not_found) << status;
    }

    // This replaces the earlier 404, while the file lookup still answers 403. The message must
    // name the 500, so the file lookup has no say here.
    registry.on("GET", "/o/p/render/privacy.html", Reply::json(500, {{"error", "boom"}}));
    RunResult broken = env.run({"page", "render", "o/p", "privacy.html", "--json"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err_json()["data"]["error"], "render o/p privacy.html returned HTTP 500");
}

}  // namespace
}  // namespace orik::test
