// discover search/list/popular/stale/find/preview/triggers against the fake registry.
#include <gtest/gtest.h>

#include "support/case_groups.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Fixture for the discover verbs. Tests that read the command's own output go through `run`, whose
// arguments start at the verb; those that hand over whole lines to the shared `expect_forwarded`
// and `expect_usage_error` spell out "discover" themselves. The table-driven suites below are
// built on this class too, through `GroupsOf`, so they share its registry and environment.
class DiscoverVerbs : public RegistryTest {
protected:
    // Puts "discover" first and "--json" last, so {"stale"} runs as `discover stale --json`. The
    // trailing option also ends an open word list: after `--remove c` only "c" is taken.
    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "discover");
        args.push_back("--json");
        return env.run(args);
    }
    // The codes in the order the envelope gives them, which the callers compare too; an envelope
    // without hints yields an empty list.
    std::vector<std::string> codes(const Json& envelope) {
        std::vector<std::string> out;
        for (const Json& h : envelope.value("hints", Json::array())) out.push_back(h["code"]);
        return out;
    }
};

// Plain entries acme/p0 up to acme/p(n-1). None has a deprecation note, so the advice they bring
// depends on their number alone, and n = 0 gives an empty array.
Json entries(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"owner", "acme"}, {"slug", "p" + std::to_string(i)}});
    return list;
}

// Whole command lines, each with the method, the target and the body it must send; `std::nullopt`
// stands where no body is given. The query has a fixed order whatever was typed: `--sort installs
// --type skill` becomes type, then sort. Only `list` adds a limit of its own, 20, while a typed 0
// is still sent. "+7" goes out as 7, and 18446744073709551615 is the largest unsigned 64-bit
// value. A reference splits at its first slash, so "team/a b/c" is owner "team" and slug "a b/c",
// whose own slash is escaped as %2F.
std::vector<RouteCase> discover_route_cases() {
    return {
        {{"discover", "search", "-q", "tiny tar"}, "GET", "/api/search?q=tiny%20tar", std::nullopt},
        {{"discover", "search", "-q", "x", "--type", "app", "--sort", "recent", "--limit", "5"},
         "GET",
         "/api/search?q=x&type=app&sort=recent&limit=5",
         std::nullopt},
        {{"discover", "search", "--query", ""}, "GET", "/api/search?q=", std::nullopt},
        {{"discover", "search", "-q", "a&b=c#d+e/f \xC3\xA9", "--type", "a&b"},
         "GET",
         "/api/search?q=a%26b%3Dc%23d%2Be%2Ff%20%C3%A9&type=a%26b",
         std::nullopt},
        {{"discover", "list"}, "GET", "/api/v1/pages?limit=20", std::nullopt},
        {{"discover", "list", "--sort", "installs", "--type", "skill"},
         "GET",
         "/api/v1/pages?limit=20&type=skill&sort=installs",
         std::nullopt},
        {{"discover", "list", "--limit", "18446744073709551615"},
         "GET",
         "/api/v1/pages?limit=18446744073709551615",
         std::nullopt},
        {{"discover", "popular"}, "GET", "/api/popular", std::nullopt},
        {{"discover", "popular", "--limit", "0"}, "GET", "/api/popular?limit=0", std::nullopt},
        {{"discover", "stale", "--limit", "+7"}, "GET", "/api/stale?limit=7", std::nullopt},
        {{"discover", "find", "web scraping", "--limit", "3"},
         "GET",
         "/api/discover/find?triggers=web%20scraping&limit=3",
         std::nullopt},
        {{"discover", "find", "x", "--type", "app"}, "GET", "/api/discover/find?triggers=x&type=app", std::nullopt},
        {{"discover", "preview", "x"}, "GET", "/api/discover/preview?triggers=x", std::nullopt},
        {{"discover", "triggers", "acme/tool"}, "GET", "/api/pages/acme/tool/triggers", std::nullopt},
        {{"discover", "triggers", "team/a b/c"}, "GET", "/api/pages/team/a%20b%2Fc/triggers", std::nullopt},
        {{"discover", "triggers", "acme/tool", "--add", "a", "b", "--add", "c"},
         "POST",
         "/api/pages/acme/tool/triggers",
         R"({"triggers":["a","b","c"]})"},
        {{"discover", "triggers", "--remove", "x y", "--", "acme/tool"},
         "DELETE",
         "/api/pages/acme/tool/triggers",
         R"({"triggers":["x y"]})"},
    };
}

using DiscoverRoutes = GroupsOf<DiscoverVerbs, RouteCase>;

TEST_P(DiscoverRoutes, EachVerbSendsItsRequestAndPrintsTheAnswer) {
    for (const RouteCase& c : GetParam().cases) expect_forwarded(registry, env, c, {{"results", Json::array()}});
}

INSTANTIATE_TEST_SUITE_P(DiscoverVerbs, DiscoverRoutes,
                         ::testing::ValuesIn(grouped(discover_route_cases(), verb_of)),
                         group_name);

// An answer from the registry and the hint codes it must lead to. `args` starts at the verb, as
// `run` expects, and `codes` is compared in order.
struct AdviceCase {
    const char* name;
    std::vector<std::string> args;
    Json answer;
    std::vector<std::string> codes;
};

// The cases pin down when each hint appears. TRUNCATED_LIST needs a whole, non-negative count,
// under "total" or "matched", above the number of entries: 40 against 3 brings it, 3 against 3
// does not, nor does the text "40". SORT_OPTIONS is for a search without `--sort` that got at
// least three entries; two are too few. An answer whose "results" is no list brings no hint, even
// with a total of 40, and hints sent by the registry come after the command's own.
std::vector<AdviceCase> advice_cases() {
    // Builds {"results": list, key: value}, so that a case can put its count under "total" or
    // "matched" and give it any JSON type.
    auto with = [](Json list, const char* key, const Json& value) {
        Json body = {{"results", std::move(list)}};
        body[key] = value;
        return body;
    };
    return {
        {"cut short, relevance order",
         {"search", "-q", "tar"},
         with(entries(3), "total", 40),
         {"TRUNCATED_LIST", "SORT_OPTIONS"}},
        {"complete", {"search", "-q", "tar"}, with(entries(3), "total", 3), {"SORT_OPTIONS"}},
        {"fractional total", {"search", "-q", "tar"}, with(entries(3), "total", 2.5), {"SORT_OPTIONS"}},
        {"text total", {"search", "-q", "tar"}, with(entries(3), "total", "40"), {"SORT_OPTIONS"}},
        {"negative total", {"search", "-q", "tar"}, with(entries(3), "total", -4), {"SORT_OPTIONS"}},
        {"matched counts",
         {"search", "-q", "tar"},
         with(entries(3), "matched", 40),
         {"TRUNCATED_LIST", "SORT_OPTIONS"}},
        {"bare array", {"search", "-q", "tar"}, entries(5), {"SORT_OPTIONS"}},
        {"two entries", {"search", "-q", "tar"}, with(entries(2), "total", 2), {}},
        {"sort chosen", {"search", "-q", "tar", "--sort", "installs"}, entries(5), {}},
        {"list never sorts", {"list"}, with(entries(5), "total", 9), {"TRUNCATED_LIST"}},
        {"popular never sorts", {"popular"}, entries(5), {}},
        {"stale never sorts", {"stale"}, entries(5), {}},
        {"not a list", {"search", "-q", "tar"}, {{"results", "many"}, {"total", 40}}, {}},
        {"entries of any shape",
         {"search", "-q", "tar"},
         {{"results", {1, "x", nullptr, {{"latest_deprecated", 5}}, {{"owner", 7}, {"latest_deprecated", "old"}}}}},
         {"DEPRECATED_IN_RESULTS", "SORT_OPTIONS"}},
        {"the answer's own hints follow",
         {"popular"},
         {{"items", entries(1)}, {"total", 2}, {"hints", {{{"level", "info"}, {"code", "CACHED"}, {"message", "c"}}}}},
         {"TRUNCATED_LIST", "CACHED"}},
    };
}

using DiscoverAdvice = GroupsOf<DiscoverVerbs, AdviceCase>;

TEST_P(DiscoverAdvice, ListAdviceIsReadOffTheAnswer) {
    for (const AdviceCase& c : GetParam().cases) {
        SCOPED_TRACE(c.name);
        // `search` and `list` have routes not formed from their verb; the others used here,
        // `popular` and `stale`, are found under "/api/" plus the verb.
        std::string path = c.args[0] == "search" ? "/api/search"
                           : c.args[0] == "list" ? "/api/v1/pages"
                                                 : "/api/" + c.args[0];
        // Registered without a query, although `list` sends "?limit=20". Cases of one group share
        // a path, so each relies on its own reply taking the place of the one before.
        registry.on("GET", path, Reply::json(200, c.answer));
        RunResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        // The answer is passed on whole: hints the registry sent remain in "data" as well as being
        // listed in the envelope.
        EXPECT_EQ(out["data"], c.answer);
        EXPECT_EQ(codes(out), c.codes);
    }
}

// Grouped by the first argument rather than with `verb_of`, as these lines lack the leading
// "discover".
INSTANTIATE_TEST_SUITE_P(DiscoverVerbs, DiscoverAdvice,
                         ::testing::ValuesIn(grouped(advice_cases(), [](const AdviceCase& c) { return c.args[0]; })),
                         group_name);

// The advised command is put together from the parsed options, in the order query, type, sort,
// limit. The limit becomes the total, so `--limit 3` turns into `--limit 40`, and `stale`, typed
// without one, gains it.
TEST_F(DiscoverVerbs, TruncatedListRepeatsTheCommandAsTyped) {
    struct Case {
        std::vector<std::string> args;
        std::string path;
        std::string cmd;
    };
    const std::vector<Case> cases = {
        {{"search", "-q", "tiny tar", "--type", "app", "--limit", "3"},
         "/api/search",
         "orik-wiki discover search -q tiny tar --limit 40 --json"},
        {{"search", "--limit", "3", "--sort", "recent", "-q", "a&b"},
         "/api/search",
         "orik-wiki discover search -q a&b --sort recent --limit 40 --json"},
        {{"list", "--sort", "installs", "--limit", "3", "--type", "skill"},
         "/api/v1/pages",
         "orik-wiki discover list --type skill --sort installs --limit 40 --json"},
        {{"popular", "--limit", "3"}, "/api/popular", "orik-wiki discover popular --limit 40 --json"},
        {{"stale"}, "/api/stale", "orik-wiki discover stale --limit 40 --json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // Two entries are too few for the sort advice, so the truncation hint stands alone for
        // searches too.
        registry.on("GET", c.path, Reply::json(200, {{"results", entries(2)}, {"total", 40}}));
        RunResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["hints"][0],
                  (Json{{"level", "info"},
                        {"code", "TRUNCATED_LIST"},
                        {"message", "showing 2 of 40"},
                        {"action", "re-run with a higher --limit and --json to get the full set"},
                        {"data", {{"shown", 2}, {"total", 40}}},
                        {"cmd", c.cmd}}));
    }
}

// Two of the three entries count: a note of blanks is no note. An entry is called owner/slug when
// it has both, and the last one, having neither, goes by its "name".
TEST_F(DiscoverVerbs, DeprecatedEntriesAreNamedWithTheirNote) {
    // Longer than the 60 characters of a note that the message keeps, so the cut shows.
    const std::string long_note(100, 'n');
    registry.on("GET", "/api/search",
                Reply::json(200, {{"results",
                                   {{{"owner", "acme"}, {"slug", "tool"}, {"latest_deprecated", long_note}},
                                    {{"slug", "blank"}, {"latest_deprecated", "   "}},
                                    {{"name", "named"}, {"latest_deprecated", "use x"}}}}}));
    RunResult r = run({"search", "-q", "t"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three entries without `--sort` would bring the sort advice as well; the deprecation hint
    // comes ahead of it.
    Json hint = r.out_json()["hints"][0];
    EXPECT_EQ(hint["code"], "DEPRECATED_IN_RESULTS");
    EXPECT_EQ(hint["message"], "2 result(s) have a DEPRECATED latest release: acme/tool (" + long_note.substr(0, 60) +
                                   "); named (use x)");
}

// One reply to a probing verb. `unavailable` picks which of the two outcomes is checked; `body` is
// read only for a refusal, hence null in the other cases.
struct ProbeCase {
    std::vector<std::string> args;
    std::string path;
    Reply reply;
    Json body;  // as the client reads it
    bool unavailable;
};

// A 404 is taken for a missing route when its body has no "code" key, be it empty, plain text, an
// array or an object with only "error". The key alone makes it a refusal, even with a null value,
// and so does status 500 without it.
TEST_F(DiscoverVerbs, FindAndPreviewReportAMissingRouteAsUnavailable) {
    const std::vector<std::string> find = {"find", "web scraping"};
    const std::vector<std::string> preview = {"preview", "x"};
    const std::vector<ProbeCase> cases = {
        {find, "/api/discover/find", Reply::json(404, {{"error", "not found"}}), nullptr, true},
        {find, "/api/discover/find", Reply::empty(404), nullptr, true},
        {preview, "/api/discover/preview", Reply::text(404, "Cannot GET"), nullptr, true},
        {preview, "/api/discover/preview", Reply::json(404, Json::array({1})), nullptr, true},
        {find, "/api/discover/find", Reply::json(404, {{"code", nullptr}}), {{"code", nullptr}}, false},
        {preview, "/api/discover/preview", Reply::json(500, {{"error", "boom"}}), {{"error", "boom"}}, false},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(joined(c.args) + " " + std::to_string(c.reply.status) + " " + c.reply.body);
        registry.on("GET", c.path, c.reply);
        RunResult r = run(c.args);
        if (!c.unavailable) {
            expect_refused(r, static_cast<std::uint16_t>(c.reply.status), c.body);
            continue;
        }
        std::string verb = "discover " + c.args[0];
        std::string route = c.args[0] == "find" ? "GET /api/discover/find?triggers=" : "GET /api/discover/preview";
        // A route the registry lacks is no failure of the command: it exits with 0, and the
        // envelope's "unavailable" status tells the caller.
        EXPECT_EQ(r.status, 0) << r.err;
        // Compared as a whole, so a field added to this envelope fails the test until it is listed
        // here. The verb is named without its search terms.
        EXPECT_EQ(r.out_json(),
                  (Json{{"status", "unavailable"},
                        {"data", {{"verb", verb}}},
                        {"hints",
                         {{{"level", "warn"},
                           {"code", "ENDPOINT_NOT_YET_AVAILABLE"},
                           {"message", "`" + verb + "` needs " + route + ", which is not live on this registry yet"},
                           {"action", "use `orik-wiki discover search -q <term>` for now"},
                           {"cmd", "orik-wiki discover search -q <term>"}}}}}));
    }
}

// With both options in one command the addition goes first and only the removal's answer is
// printed, so the output shows the list as it is after both steps.
TEST_F(DiscoverVerbs, TriggersAddThenRemoveAndPrintTheLastAnswer) {
    const std::string path = "/api/pages/acme/tool/triggers";
    registry.on("POST", path, Reply::json(200, {{"triggers", {"a", "b", "c"}}}));
    registry.on("DELETE", path, Reply::json(200, {{"triggers", {"a", "b"}}}));
    RunResult r = run({"triggers", "acme/tool", "--add", "a", "b", "--remove", "c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"], (Json{{"triggers", {"a", "b"}}}));
    auto reqs = registry.requests();
    // Stops the test on any other count, since the lines below index both requests.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, R"({"triggers":["a","b"]})");
    EXPECT_EQ(reqs[1].method, "DELETE");
    EXPECT_EQ(reqs[1].body, R"({"triggers":["c"]})");
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
}

// The two requests are not one transaction. Once the addition is accepted, a refused removal still
// fails the command with the removal's own error.
TEST_F(DiscoverVerbs, ARefusedRemovalAfterAnAcceptedAdditionFails) {
    const std::string path = "/api/pages/acme/tool/triggers";
    const Json refused = {{"error", "not yours"}, {"code", "FORBIDDEN"}};
    registry.on("POST", path, Reply::json(200, {{"triggers", {"a"}}}));
    registry.on("DELETE", path, Reply::json(403, refused));
    expect_refused(run({"triggers", "acme/tool", "--add", "a", "--remove", "b"}), 403, refused);
    EXPECT_EQ(registry.requests_to("POST", path).size(), 1u);

    // Forgets the requests of the first half, whose DELETE would otherwise be counted in the last
    // check. The DELETE reply stays registered, so a removal sent by mistake would be recorded.
    registry.clear_requests();
    registry.on("POST", path, Reply::json(403, refused));
    expect_refused(run({"triggers", "acme/tool", "--add", "a", "--remove", "b"}), 403, refused);
    EXPECT_TRUE(registry.requests_to("DELETE", path).empty()) << "nothing is removed after a refused addition";
}

// Whole lines that must be turned down before a request is made. The number 18446744073709551616
// is one past the largest limit accepted above; a sign of minus and hexadecimal are refused too.
// `-q` and `--query` are one option, so giving both repeats it. The byte E9 alone is not valid
// UTF-8, and "prev" and "trigger" show that shortened verbs are not completed.
std::vector<std::vector<std::string>> discover_usage_lines() {
    return {
        {"discover", "search"},
        {"discover", "search", "tar"},
        {"discover", "search", "-q", "a", "tar"},
        {"discover", "find"},
        {"discover", "preview"},
        {"discover", "list", "--limit", "-5"},
        {"discover", "popular", "--limit", "0x10"},
        {"discover", "stale", "--limit", "many"},
        {"discover", "find", "x", "--limit", "18446744073709551616"},
        {"discover", "search", "-q", "a", "--query", "b"},
        {"discover", "list", "--sort", "a", "--sort", "b"},
        {"discover", "triggers", "acme/tool", "--add"},
        {"discover", "search", "-q", "caf\xE9"},
        {"discover", "prev", "x"},
        {"discover", "trigger", "acme/tool"},
    };
}

using DiscoverUsage = GroupsOf<DiscoverVerbs, std::vector<std::string>>;

TEST_P(DiscoverUsage, UsageErrorsSendNothing) {
    for (const auto& line : GetParam().cases) expect_usage_error(line);
}

INSTANTIATE_TEST_SUITE_P(DiscoverVerbs, DiscoverUsage,
                         ::testing::ValuesIn(grouped(discover_usage_lines(), verb_of)),
                         group_name);

// "--add" takes every word after it, the reference too.
TEST_F(DiscoverVerbs, TriggersAddTakesTheWordsAfterIt) {
    // Here "a/b" becomes a second trigger and no reference is left. A reference has to come before
    // the option, or after a "--" as in the `--remove` route case.
    expect_usage_error({"discover", "triggers", "--add", "x", "a/b"},
                       "the following required argument was not provided: reference");
}

}  // namespace
}  // namespace orik::test
