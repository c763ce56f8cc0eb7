// repo's read and management verbs against the fake registry.
#include <gtest/gtest.h>

#include "hints/error_map.hpp"
#include "support/case_groups.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Runs the repo verbs that read or manage a page through the real command line and checks both
// sides of the exchange: what reached the fake registry, and the exit status, output and hints the
// user gets. A test first lays down a canned reply for a route, then runs a command, then reads
// back the recorded requests, so a route must be registered before the run that needs it. Plain
// forwarding verbs are driven from one table, grouped by verb. Verbs that add something of their
// own, such as rename, status and show, have separate tests. Refusals made locally are told from
// the registry's own by whether a request was recorded.
class RepoVerbs : public RegistryTest {
protected:
    // The list is taken by value, so the added flag never reaches the caller's copy and the case
    // tables can be passed in and printed afterwards unchanged.
    RunResult json_run(std::vector<std::string> args) {
        args.push_back("--json");
        return env.run(args);
    }
};

// Each row gives the command, the method, the exact target and the body, where nullopt stands for
// no body, unlike an empty object. The targets pin the encoding: a reference splits at its first
// slash only, so team/tools/x becomes team and tools%2Fx, and one without a slash stays a single
// segment. File paths keep their slashes, even doubled or leading ones, while a space or @ is
// percent-encoded. Reindex drops the owner, and transfer sends only the org when both targets are
// given.
std::vector<RouteCase> repo_forwarding_cases() {
    return {
        {{"repo", "log", "team/tools/x"}, "GET", "/api/pages/team/tools%2Fx/log", std::nullopt},
        {{"repo", "log", "alice/site", "--limit", "0"}, "GET", "/api/pages/alice/site/log?limit=0", std::nullopt},
        {{"repo", "contributors", "my page"}, "GET", "/api/pages/my%20page/contributors", std::nullopt},
        {{"repo", "rm", "alice/site", "docs/my file.md"}, "DELETE", "/api/pages/alice/site/files/docs/my%20file.md",
         std::nullopt},
        {{"repo", "rm", "alice/site", "/docs//caf\xC3\xA9@v1.md"}, "DELETE",
         "/api/pages/alice/site/files//docs//caf%C3%A9%40v1.md", std::nullopt},
        {{"repo", "delete", "alice/old-page", "--confirm"}, "DELETE", "/api/pages/alice/old-page", std::nullopt},
        // delete names the whole reference as one value, undelete the page segment.
        {{"repo", "delete", "alice/old-page", "--confirm", "--hard"}, "DELETE",
         "/api/pages/alice/old-page?hard=true&confirm=alice%2Fold-page", std::nullopt},
        {{"repo", "undelete", "alice/old-page"}, "POST", "/api/pages/alice/old-page/undelete", "{}"},
        {{"repo", "undelete", "alice/old page", "--confirm-not-bloat"}, "POST",
         "/api/pages/alice/old%20page/undelete?confirm=alice/old%20page", "{}"},
        {{"repo", "transfer", "alice/site", "--to-user", "bob", "--to-org", "acme"}, "POST",
         "/api/pages/alice/site/transfer", R"({"org":"acme"})"},
        {{"repo", "transfer", "alice/site", "--to-user", "bob"}, "POST", "/api/pages/alice/site/transfer",
         R"({"user":"bob"})"},
        {{"repo", "reindex", "alice/tool"}, "POST", "/api/admin/reindex/tool", "{}"},
        {{"repo", "reindex", "my tool"}, "POST", "/api/admin/reindex/my%20tool", "{}"},
        {{"repo", "fork", "alice/site"}, "POST", "/api/pages/alice/site/fork", "{}"},
        {{"repo", "fork", "alice/site", "--org", "acme"}, "POST", "/api/pages/alice/site/fork", R"({"owner":"acme"})"},
        {{"repo", "rename", "alice/old", "new"}, "POST", "/api/pages/alice/old/rename", R"({"to":"new"})"},
    };
}

using RepoRoutes = GroupsOf<RepoVerbs, RouteCase>;

// One test instance covers one group of rows, and its rows share the fixture's registry and
// environment.
TEST_P(RepoRoutes, ForwardingVerbsSendTheirRequest) {
    for (const RouteCase& c : GetParam().cases) expect_forwarded(registry, env, c);
}

// Grouping by verb gives each verb its own named test, so a failure points at the verb without a
// test per row.
INSTANTIATE_TEST_SUITE_P(RepoVerbs, RepoRoutes,
                         ::testing::ValuesIn(grouped(repo_forwarding_cases(), verb_of)),
                         group_name);

// A refusal with a JSON body is passed on as it came. With an empty body there is nothing to pass
// on, so the envelope carries the bare status, here 403.
TEST_F(RepoVerbs, RefusalsPrintTheErrorEnvelope) {
    const Json refusal = {{"error", "undelete needs confirmation"}, {"code", "UNDELETE_NEEDS_CONFIRM"}};
    registry.on("POST", "/api/pages/alice/old-page/undelete", Reply::json(409, refusal));
    expect_refused(json_run({"repo", "undelete", "alice/old-page"}), 409, refusal);
    registry.on("GET", "/api/pages/alice/site/log", Reply::empty(403));
    expect_refused(json_run({"repo", "log", "alice/site"}), 403, Json{{"status", 403}});
}

// These lines parse, so they end with status 1 and an error envelope. The hard flag alone does not
// stand in for the confirmation.
TEST_F(RepoVerbs, ArgumentsRefusedBeforeAnythingIsSent) {
    const std::string no_confirm = "refusing to delete without --confirm. Re-run with --confirm.";
    struct Case {
        std::vector<std::string> args;
        // Only the start is compared, so a message may go on to name the offending path.
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {{"repo", "delete", "alice/site"}, no_confirm},
        {{"repo", "delete", "alice/site", "--hard"}, no_confirm},
        {{"repo", "transfer", "alice/site"}, "specify --to-org <org> or --to-user <handle>"},
        // Dot parts would be folded away on the way and address another page.
        {{"repo", "rm", "alice/site", "../../../alice/other"}, "refusing the repository path"},
        {{"repo", "rm", "alice/site", "docs/./a.md"}, "refusing the repository path"},
        {{"repo", "show", "alice/site", "a/.."}, "refusing the repository path"},
    };
    for (const Case& c : cases) {
        RunResult r = json_run(c.args);
        EXPECT_EQ(r.status, 1) << joined(c.args);
        EXPECT_EQ(r.out, "");
        std::string error = r.err_json()["data"]["error"].get<std::string>();
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    }
    // Checked once after the loop: the registry is never cleared, so a request from any of the
    // cases would still be here.
    EXPECT_TRUE(registry.requests().empty());
}

// A 404 whose body has no code is taken as the route itself being absent. That is reported as
// unavailable with exit status 0, and the data echoes the two names asked for. The same status
// with a code such as PAGE_NOT_FOUND is an ordinary refusal, as the next test shows.
TEST_F(RepoVerbs, RenameOnARegistryWithoutTheRouteIsUnavailable) {
    registry.on("POST", "/api/pages/alice/old/rename", Reply::json(404, {{"error", "Not Found"}}));
    RunResult r = json_run({"repo", "rename", "alice/old", "new"});
    EXPECT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["status"], "unavailable");
    EXPECT_EQ(out["data"], (Json{{"from", "alice/old"}, {"to", "new"}}));
    ASSERT_EQ(out["hints"].size(), 1u);
    EXPECT_EQ(out["hints"][0]["code"], "ENDPOINT_NOT_YET_AVAILABLE");
    EXPECT_EQ(out["hints"][0]["action"],
              "to move ownership use `orik-wiki repo transfer`; a slug rename is tracked in the server backlog");
}

TEST_F(RepoVerbs, RenameRefusalsCarryTheErrorMapHintsAndMaybeRenamedOnlyFor404) {
    struct Case {
        int status;
        Json body;
        bool maybe_renamed;
    };
    const std::vector<Case> cases = {
        {404, {{"error", "no such page"}, {"code", "PAGE_NOT_FOUND"}}, true},
        {409, {{"error", "slug taken"}, {"code", "SLUG_TAKEN"}}, false},
    };
    for (const Case& c : cases) {
        // Registering the same route again replaces the reply, so the second pass is answered with
        // 409 rather than the first case's 404.
        registry.on("POST", "/api/pages/alice/old/rename", Reply::json(c.status, c.body));
        RunResult r = json_run({"repo", "rename", "alice/old", "new"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        Json e = r.err_json();
        EXPECT_EQ(e["data"], (Json{{"http_status", c.status}, {"response", c.body}}));
        Json hints = Json::array();
        // The expected hints come from the program's own error map, so this test holds rename to
        // using the map without fixing the map's wording.
        for (const Hint& h : hints::error_map::from_response(static_cast<std::uint16_t>(c.status), c.body))
            hints.push_back(h.to_json());
        // The extra hint goes after the mapped ones, and the arrays are compared in order. Its
        // command names the new slug, where the page would be if the rename had already happened.
        if (c.maybe_renamed)
            hints.push_back({{"level", "info"},
                             {"code", "MAYBE_RENAMED"},
                             {"message", "if alice/old was already renamed, the old slug only 301s on reads; rename "
                                         "takes the CURRENT slug"},
                             {"cmd", "orik-wiki page stats new"}});
        EXPECT_EQ(e["hints"], hints) << c.status;
    }
}

// The hint counts entries whose status is pending, falling back to state only where status is
// absent. With id 17 pending by status, a stray string, and b pending by state, the count is 2 and
// the command names 17, the first. In the next case id 1 is approved, so its state is ignored and
// crumb-2 comes first. An id that is neither text nor number still counts, but yields no command.
// The link drops the page url's trailing slashes, or is built from the reference when the url is
// not a string.
TEST_F(RepoVerbs, StatusAddsThePendingBreadcrumbsHint) {
    struct Case {
        const char* name;
        Reply page;
        std::optional<Reply> crumbs;  // nullopt: no route (a 404)
        std::optional<Json> hint;     // the pending hint expected last, if any
    };
    const Json page_with_url = {{"slug", "site"}, {"url", "https://wiki.example/alice/site//"}};
    const Json bare_page = {{"slug", "site"}, {"url", 7}};
    const std::vector<Case> cases = {
        {"refused", Reply::json(200, page_with_url), std::nullopt, std::nullopt},
        {"not an array", Reply::json(200, page_with_url), Reply::json(200, {{"breadcrumbs", {{"id", 1}}}}), std::nullopt},
        {"not json", Reply::json(200, page_with_url), Reply::text(200, "<html>"), std::nullopt},
        {"two pending, numeric id", Reply::json(200, page_with_url),
         Reply::json(200, {{"breadcrumbs",
                            {{{"id", 17}, {"status", "pending"}}, "junk", {{"_id", "b"}, {"state", "pending"}}}}}),
         Json{{"level", "warn"},
              {"code", "BREADCRUMBS_PENDING_APPROVAL"},
              {"message", "2 breadcrumb(s) pending your approval: https://wiki.example/alice/site/breadcrumbs"},
              {"cmd", "orik-wiki breadcrumb approve 17"}}},
        {"status beats state", Reply::json(200, bare_page),
         Reply::json(200, {{"breadcrumbs",
                            {{{"id", 1}, {"status", "approved"}, {"state", "pending"}},
                             {{"_id", "crumb-2"}, {"state", "pending"}},
                             {{"id", true}, {"status", "pending"}}}}}),
         Json{{"level", "warn"},
              {"code", "BREADCRUMBS_PENDING_APPROVAL"},
              {"message", "2 breadcrumb(s) pending your approval: https://wiki.orik.dev/alice/site/breadcrumbs"},
              {"cmd", "orik-wiki breadcrumb approve crumb-2"}}},
        {"id of another type", Reply::json(200, page_with_url),
         Reply::json(200, {{"breadcrumbs", {{{"id", {1}}, {"status", "pending"}}}}}),
         Json{{"level", "warn"},
              {"code", "BREADCRUMBS_PENDING_APPROVAL"},
              {"message", "1 breadcrumb(s) pending your approval: https://wiki.example/alice/site/breadcrumbs"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A registry and environment of its own keep each case from being answered by an earlier
        // case's breadcrumbs route, and let the request count below start from zero.
        FakeRegistry fresh;
        CliEnv local;
        local.use_registry(fresh.url());
        fresh.on("GET", "/api/pages/alice/site", c.page);
        if (c.crumbs) fresh.on("GET", "/api/pages/alice/site/breadcrumbs", *c.crumbs);
        RunResult r = local.run({"repo", "status", "alice/site", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        // The page is printed as the registry sent it, whatever became of the breadcrumbs request.
        EXPECT_EQ(out["data"], parse_or_discarded(c.page.body));
        // The array is compared whole, so a second hint beside the expected one would fail.
        if (c.hint) EXPECT_EQ(out["hints"], Json::array({*c.hint}));
        else EXPECT_FALSE(out.contains("hints"));
        auto crumbs = fresh.requests_to("GET", "/api/pages/alice/site/breadcrumbs");
        // The request is made once even where it is refused or its answer is unusable; such an
        // answer costs only the hint.
        ASSERT_EQ(crumbs.size(), 1u);
        EXPECT_EQ(crumbs[0].target, "/api/pages/alice/site/breadcrumbs?state=pending");
    }
}

// The page is asked for first, and its refusal ends the command, so the single recorded request
// shows breadcrumbs were not asked for.
TEST_F(RepoVerbs, StatusOfARefusedPageSendsNothingMore) {
    const Json missing = {{"error", "no such page"}, {"code", "PAGE_NOT_FOUND"}};
    registry.on("GET", "/api/pages/alice/site", Reply::json(404, missing));
    expect_refused(json_run({"repo", "status", "alice/site"}), 404, missing);
    EXPECT_EQ(registry.requests().size(), 1u);
}

// The reply opens an array and never closes it. The breadcrumbs only feed a hint, so failing to
// read them must not fail the command or lose the page already fetched.
TEST_F(RepoVerbs, StatusIgnoresABreadcrumbsRequestThatCannotComplete) {
    registry.on("GET", "/api/pages/alice/site", Reply::json(200, {{"slug", "site"}}));
    registry.on("GET", "/api/pages/alice/site/breadcrumbs", Reply::stream({"{\"breadcrumbs\": ["}, true));
    RunResult r = json_run({"repo", "status", "alice/site"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"], (Json{{"slug", "site"}}));
}

TEST_F(RepoVerbs, ShowWritesTheFileBytesUnchangedInBothModes) {
    // All 256 values include NUL, line endings and bytes that are not valid UTF-8, so text
    // conversion, truncation or an added newline would show.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    registry.on("GET", "/api/pages/alice/site/files/img/logo.bin", Reply::text(200, every_byte, "application/octet-stream"));
    // File content is written raw even with the JSON flag, with no envelope around it, so both
    // passes expect the same output.
    for (bool json : {false, true}) {
        std::vector<std::string> args{"repo", "show", "alice/site", "img/logo.bin", "--ref", "feat/x"};
        if (json) args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, every_byte) << "json mode: " << json;
        EXPECT_EQ(r.err, "");
    }
    auto reqs = registry.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The slash in the ref is encoded because it is a query value, while those in the file path
    // stay as separators.
    EXPECT_EQ(reqs[0].target, "/api/pages/alice/site/files/img/logo.bin?ref=feat%2Fx");
    EXPECT_FALSE(reqs[0].header("Content-Type"));
}

// A JSON body is printed as the response. An empty body, or one that does not parse, such as the
// 500 with a stray byte, is replaced by an error naming the status, so the envelope stays valid
// JSON.
TEST_F(RepoVerbs, ShowRefusalsPrintTheBodyOrTheStatus) {
    registry.on("GET", "/api/pages/alice/site/files/docs/my%20file.md", Reply::empty(404));
    expect_refused(json_run({"repo", "show", "alice/site", "docs/my file.md"}), 404, Json{{"error", "HTTP 404"}});
    EXPECT_EQ(registry.requests()[0].target, "/api/pages/alice/site/files/docs/my%20file.md");
    const Json denied = {{"error", "private page"}, {"code", "FORBIDDEN"}};
    registry.on("GET", "/api/pages/alice/site/files/a.md", Reply::json(403, denied));
    expect_refused(json_run({"repo", "show", "alice/site", "a.md"}), 403, denied);
    registry.on("GET", "/api/pages/alice/site/files/b.md", Reply::text(500, "gateway \xff trouble"));
    expect_refused(json_run({"repo", "show", "alice/site", "b.md"}), 500, Json{{"error", "HTTP 500"}});
}

}  // namespace
}  // namespace orik::test
