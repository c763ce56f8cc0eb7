// pkg search, info, changelog, view and secrets-list: one GET each (two for
// info), printed with the verb's hints.
#include <gtest/gtest.h>

#include "support/case_groups.hpp"
#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/hint_json.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

using PkgRegistryVerbs = RegistryTest;

// Each row pairs a command line with the method, target and body it must produce; `std::nullopt`
// stands where no body is expected, while the vouch POST expects an empty JSON object. The query
// follows a fixed order whatever the order of the flags: `--limit 5 --sort recent --type skill`
// comes out as type, sort, limit.
std::vector<RouteCase> pkg_registry_route_cases() {
    return {
        {{"pkg", "search", "image tools", "--limit", "5", "--sort", "recent", "--type", "skill"},
         "GET", "/api/search?q=image%20tools&type=skill&sort=recent&limit=5", std::nullopt},
        {{"pkg", "search", ""}, "GET", "/api/search?q=", std::nullopt},
        {{"pkg", "search", "a&b=c", "--type", "x/y"}, "GET", "/api/search?q=a%26b%3Dc&type=x%2Fy", std::nullopt},
        {{"pkg", "changelog", "team/tool"}, "GET", "/api/packages/team/tool/changelog", std::nullopt},
        {{"pkg", "changelog", "team/tool@2.0.0", "--limit", "3", "--since", "1.2.0"},
         "GET", "/api/packages/team/tool%402.0.0/changelog?since=1.2.0&limit=3", std::nullopt},
        {{"pkg", "changelog", "team/tool", "--limit", "0"}, "GET", "/api/packages/team/tool/changelog?limit=0",
         std::nullopt},
        {{"pkg", "view", "team/tool"}, "GET", "/api/packages/team/tool/manifest", std::nullopt},
        {{"pkg", "view", "team/tool@"}, "GET", "/api/packages/team/tool/manifest", std::nullopt},
        {{"pkg", "view", "team/tool@latest"}, "GET", "/api/packages/team/tool/manifest", std::nullopt},
        {{"pkg", "view", "team/tool@1.0.0-beta.1"}, "GET", "/api/packages/team/tool/1.0.0-beta.1/manifest",
         std::nullopt},
        {{"pkg", "view", "team/tools/x@1.0.0+build.5"}, "GET", "/api/packages/team/tools%2Fx/1.0.0%2Bbuild.5/manifest",
         std::nullopt},
        {{"pkg", "view", "t%m/ü x"}, "GET", "/api/packages/t%25m/%C3%BC%20x/manifest", std::nullopt},
        {{"pkg", "secrets-list", "team/tool@1"}, "GET", "/api/pages/team/tool%401/secrets", std::nullopt},
        {{"pkg", "vouch", "team/tool@2.0.0"}, "POST", "/api/packages/team/tool/vouch", "{}"},
        {{"pkg", "vouch", "team/tool", "--remove"}, "DELETE", "/api/packages/team/tool/vouch", std::nullopt},
    };
}

using PkgRegistryRoutes = GroupsOf<PkgRegistryVerbs, RouteCase>;

// One parameter is a whole group of cases, so the loop runs several commands against the same
// fixture.
TEST_P(PkgRegistryRoutes, EachVerbSendsItsOneRequest) {
    for (const RouteCase& c : GetParam().cases) expect_forwarded(registry, env, c);
}

// Grouping by `verb_of` turns the table into one test per group, so a row added to the table needs
// no registration of its own.
INSTANTIATE_TEST_SUITE_P(PkgRegistryVerbs, PkgRegistryRoutes,
                         ::testing::ValuesIn(grouped(pkg_registry_route_cases(), verb_of)),
                         group_name);

// The hint depends on two conditions together, at least three rows and no `--sort`: 2 unsorted
// rows give none, 3 unsorted rows give one, and 3 sorted rows give none again.
TEST_F(PkgRegistryVerbs, SearchRevealsSortOptionsOnlyForThreeUnsortedRows) {
    // Builds both the registry's answer and the expected `data`, so the comparison below also
    // proves the rows pass through unchanged. No row is marked deprecated, which would add a hint
    // and upset the count.
    auto rows = [](int n) {
        Json list = Json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"owner", "o"}, {"slug", "s" + std::to_string(i)}});
        return Json{{"results", list}};
    };
    struct Case {
        int rows;
        bool sorted;
        bool reveal;
    };
    for (const Case& c : std::vector<Case>{{2, false, false}, {3, false, true}, {3, true, false}}) {
        SCOPED_TRACE(std::to_string(c.rows) + (c.sorted ? " sorted" : ""));
        // The route is set again for each case because the number of rows in the answer changes
        // with it.
        registry.on("GET", "/api/search", Reply::json(200, rows(c.rows)));
        std::vector<std::string> args = {"pkg", "search", "q", "--json"};
        if (c.sorted) args.insert(args.end(), {"--sort", "installs"});
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        EXPECT_EQ(out["data"], rows(c.rows));
        EXPECT_EQ(out["hints"].size(), c.reveal ? 1u : 0u) << r.out;
        if (c.reveal) {
            EXPECT_EQ(out["hints"][0]["code"], "SORT_OPTIONS");
        }
    }
}

// Hints the command derives come before those carried in the answer's own `hints`, and the sort
// hint precedes the deprecation one. Three rows without `--sort` are needed here, since with two
// the sort hint would vanish and every index below would shift.
TEST_F(PkgRegistryVerbs, SearchAndChangelogNameDeprecatedEntriesAfterTheSortHint) {
    Json results = {{"results",
                     {{{"owner", "o"}, {"slug", "a"}},
                      {{"owner", "o"}, {"slug", "b"}, {"latest_deprecated", "use c"}},
                      {{"owner", "o"}, {"slug", "c"}}}},
                    {"hints", {{{"code", "FROM_BODY"}, {"message", "body hint"}}}}};
    registry.on("GET", "/api/search", Reply::json(200, results));
    Json out = env.run({"pkg", "search", "q", "--json"}).out_json();
    // Asserted rather than expected, because the lines after it index into the array.
    ASSERT_EQ(out["hints"].size(), 3u) << out;
    EXPECT_EQ(out["hints"][0]["code"], "SORT_OPTIONS");
    EXPECT_EQ(out["hints"][1]["code"], "DEPRECATED_IN_RESULTS");
    EXPECT_EQ(out["hints"][2]["code"], "FROM_BODY");

    // Changelog marks its entries with `deprecated`, where search rows use `latest_deprecated`;
    // both lead to the same hint code.
    registry.on("GET", "/api/packages/team/tool/changelog",
                Reply::json(200, {{"versions", {{{"version", "1.0.0"}, {"deprecated", "broken"}}}}}));
    out = env.run({"pkg", "changelog", "team/tool", "--json"}).out_json();
    ASSERT_EQ(out["hints"].size(), 1u) << out;
    EXPECT_EQ(out["hints"][0]["code"], "DEPRECATED_IN_RESULTS");
    EXPECT_EQ(out["hints"][0]["level"], "warn");
}

TEST_F(PkgRegistryVerbs, InfoJoinsTheHistoryWithItsDistTags) {
    // The expected `source` text is composed from this hint's `data`, not its message: 3 and 1.4.0
    // become "3 commits ahead of v1.4.0".
    const Json ahead_hint = {{"code", "SOURCE_AHEAD_OF_RELEASE"},
                             {"message", "source moved on"},
                             {"data", {{"commits_ahead", 3}, {"version", "1.4.0"}}}};
    // `versions` is the entire body of the history answer, whereas `data` is what the command must
    // print after joining it with `tags`.
    struct Case {
        std::string name;
        Json versions;
        Reply tags;
        Json data;
        std::vector<std::string> hint_codes;
    };
    // A history without a `versions` member is placed whole under `versions`. Tags are copied
    // whatever their kind, so an empty object stays an object and "x" stays a string; null means
    // that none were obtained. A `hints` value that is a string yields no hints and no failure.
    const std::vector<Case> cases = {
        {"both answer",
         {{"versions", {"1.0.0", "1.2.0"}}},
         Reply::json(200, {{"dist_tags", {{"latest", "1.2.0"}}}}),
         {{"reference", "team/tool"}, {"versions", {"1.0.0", "1.2.0"}}, {"dist_tags", {{"latest", "1.2.0"}}}},
         {}},
        {"no versions member",
         {{"items", {1, 2}}},
         Reply::json(200, {{"other", 1}}),
         {{"reference", "team/tool"}, {"versions", {{"items", {1, 2}}}}, {"dist_tags", nullptr}},
         {}},
        {"tags 404",
         {{"versions", Json::array()}},
         Reply::json(404, {{"error", "no tags"}}),
         {{"reference", "team/tool"}, {"versions", Json::array()}, {"dist_tags", nullptr}},
         {}},
        {"tags connection dropped",
         {{"versions", Json::array()}},
         Reply::dropped(),
         {{"reference", "team/tool"}, {"versions", Json::array()}, {"dist_tags", nullptr}},
         {}},
        {"source ahead",
         {{"versions", {"1.4.0"}}, {"hints", {ahead_hint}}},
         Reply::json(200, {{"dist_tags", Json::object()}}),
         {{"reference", "team/tool"},
          {"versions", {"1.4.0"}},
          {"dist_tags", Json::object()},
          {"source", "3 commits ahead of v1.4.0"}},
         {"SOURCE_AHEAD_OF_RELEASE"}},
        {"hints of the wrong kind",
         {{"versions", {"1.4.0"}}, {"hints", "loud"}},
         Reply::json(200, {{"dist_tags", "x"}}),
         {{"reference", "team/tool"}, {"versions", {"1.4.0"}}, {"dist_tags", "x"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the requests of earlier cases would still be counted, and the check for
        // exactly two would fail from the second case on.
        registry.clear_requests();
        registry.on("GET", "/api/packages/team/tool/versions", Reply::json(200, c.versions));
        registry.on("GET", "/api/packages/team/tool/dist-tags", c.tags);
        RunResult r = env.run({"pkg", "info", "team/tool@1.2.0", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        EXPECT_EQ(out["status"], "ok");
        EXPECT_EQ(out["data"], c.data);
        // Comparing the full list of codes catches an unexpected hint as well as a missing one.
        std::vector<std::string> codes;
        for (const Json& h : out["hints"]) codes.push_back(h["code"]);
        EXPECT_EQ(codes, c.hint_codes);
        auto requests = registry.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The order matters: the history is fetched first, so that its refusal can end the command
        // before the tags are requested.
        EXPECT_EQ(requests[0].target, "/api/packages/team/tool/versions");
        EXPECT_EQ(requests[1].target, "/api/packages/team/tool/dist-tags");
    }
}

// Unlike failed tags, a refused history is fatal. The registry's 401 body is reported, and the
// single recorded request shows that the tags were never asked for.
TEST_F(PkgRegistryVerbs, InfoStopsAtARefusedHistory) {
    const Json body = {{"error", "login required"}, {"code", "UNAUTHORIZED"}};
    registry.on("GET", "/api/packages/team/tool/versions", Reply::json(401, body));
    RunResult r = env.run({"pkg", "info", "team/tool", "--json"});
    expect_refused(r, 401, body);
    EXPECT_EQ(registry.requests().size(), 1u);
}

// The refusal is handled alike for a search, a POST and a manifest fetch. This body has no `code`
// member, unlike the one in the refused history test.
TEST_F(PkgRegistryVerbs, RefusalsPrintTheErrorEnvelope) {
    const Json body = {{"error", "login required"}};
    registry.on("GET", "/api/search", Reply::json(401, body));
    registry.on("POST", "/api/packages/team/tool/vouch", Reply::json(401, body));
    registry.on("GET", "/api/packages/team/tool/manifest", Reply::json(401, body));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pkg", "search", "q", "--json"}, {"pkg", "vouch", "team/tool", "--json"},
             {"pkg", "view", "team/tool", "--json"}}) {
        SCOPED_TRACE(joined(args));
        expect_refused(env.run(args), 401, body);
    }
}

// A successful answer that does not parse as JSON is still a success: its text is wrapped under
// `raw`, so `data` remains valid JSON.
TEST_F(PkgRegistryVerbs, AnswersThatAreNotJsonPrintAsRaw) {
    registry.on("GET", "/api/packages/team/tool/manifest", Reply::text(200, "<html>hi</html>", "text/html"));
    RunResult r = env.run({"pkg", "view", "team/tool", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The extra parentheses are required because the preprocessor would split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(r.out_json()["data"], (Json{{"raw", "<html>hi</html>"}}));
}

TEST_F(PkgRegistryVerbs, ARegistryThatIsDownIsAnError) {
    // A separate environment keeps the fixture's `env` pointed at the fake registry while this one
    // is pointed where no registry answers.
    CliEnv down;
    down.use_registry("http://127.0.0.1:1");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pkg", "search", "q", "--json"}, {"pkg", "info", "team/tool", "--json"},
             {"pkg", "dist-tag", "ls", "team/tool", "--json"}}) {
        SCOPED_TRACE(joined(args));
        RunResult r = down.run(args);
        EXPECT_EQ(r.status, 1);
        // With `--json` the error envelope goes to stderr, so a reader of stdout gets nothing
        // rather than a partial result.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_json()["status"], "error") << r.err;
    }
}

// The wording follows a boolean `vouched` in the answer and falls back to the flag when that is
// absent or not a boolean. The total is added when `count` is a non-negative integer.
TEST_F(PkgRegistryVerbs, VouchSaysWhatHappenedWithTheTotal) {
    struct Case {
        Json answer;
        bool remove;
        std::string message;
    };
    // For example, `vouched` false with a count of 2 reads "retracted" with "(2 total)" even
    // without `--remove`, while "yes" is not a boolean, so `--remove` decides. A count of 0 is
    // shown, but 1.5, -2 and the string "7" are left out.
    const std::vector<Case> cases = {
        {{{"count", 7}}, false, "vouched for team/tool (7 total)"},
        {{{"count", 0}, {"vouched", true}}, true, "vouched for team/tool (0 total)"},
        {{{"count", 1.5}}, false, "vouched for team/tool"},
        {{{"count", -2}}, false, "vouched for team/tool"},
        {{{"count", "7"}}, false, "vouched for team/tool"},
        {Json::object(), true, "retracted your vouch from team/tool"},
        {{{"vouched", false}, {"count", 2}}, false, "retracted your vouch from team/tool (2 total)"},
        {{{"vouched", "yes"}}, true, "retracted your vouch from team/tool"},
        {Json::array(), false, "vouched for team/tool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        // The route has no version although the command passes `@2.0.0`, so a vouch applies to the
        // package as a whole.
        registry.on(c.remove ? "DELETE" : "POST", "/api/packages/team/tool/vouch", Reply::json(200, c.answer));
        std::vector<std::string> args = {"pkg", "vouch", "team/tool@2.0.0", "--json"};
        if (c.remove) args.push_back("--remove");
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The whole envelope is compared, so any additional member or second hint would fail the
        // case.
        EXPECT_EQ(r.out_json(), (Json{{"status", "ok"},
                                      {"data", c.answer},
                                      {"hints", {hint("info", "VOUCHED", c.message)}}}));
    }
}

// Data and hints go to different streams, which lets stdout be piped as plain JSON while the hint
// is still shown on stderr.
TEST_F(PkgRegistryVerbs, HumanModePrintsTheDataThenTheHintLines) {
    registry.on("POST", "/api/packages/team/tool/vouch", Reply::json(200, {{"count", 2}}));
    RunResult r = env.run({"pkg", "vouch", "team/tool"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"count\": 2\n}\n");
    EXPECT_EQ(r.err, "hint [VOUCHED]: vouched for team/tool (2 total)\n");
}

}  // namespace
}  // namespace orik::test
