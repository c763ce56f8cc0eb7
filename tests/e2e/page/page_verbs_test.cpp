// page: the forwarding verbs, creation, visibility, stars, high-fives and
// trending against the fake registry.
#include <gtest/gtest.h>

#include "support/case_groups.hpp"
#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/hint_json.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

using PageVerbs = RegistryTest;

// Lists command lines with the request each must produce; the tests below run them by verb, then
// cover refusals, usage errors and verbs that reshape replies. POST rows without options still
// carry "{}", while GET and DELETE rows have no body. Escaping differs by place: a hard delete
// sends confirm=o%2Fp, undelete keeps confirm=o/p. A visibility flag alone sends just its own
// axis, whereas a preset fills all four and a flag then changes its axis. --hide-source gives
// "private" alone but null in the "open" row, and key order differs between preset and flag-only
// rows.
std::vector<RouteCase> page_forwarding_cases() {
    return {
        {{"page", "delete", "o/p", "--confirm"}, "DELETE", "/api/pages/o/p", std::nullopt},
        {{"page", "delete", "o/p", "--confirm", "--hard"}, "DELETE", "/api/pages/o/p?hard=true&confirm=o%2Fp",
         std::nullopt},
        {{"page", "undelete", "o/p"}, "POST", "/api/pages/o/p/undelete", "{}"},
        {{"page", "undelete", "o/p", "--confirm-not-bloat"}, "POST", "/api/pages/o/p/undelete?confirm=o/p", "{}"},
        {{"page", "stats", "o/my page"}, "GET", "/api/pages/o/my%20page", std::nullopt},
        {{"page", "health", "o/p"}, "GET", "/api/pages/o/p/health", std::nullopt},
        {{"page", "star", "o/p"}, "POST", "/api/pages/o/p/star", "{}"},
        {{"page", "star", "o/p", "--remove"}, "DELETE", "/api/pages/o/p/star", std::nullopt},
        {{"page", "stars"}, "GET", "/api/me/stars", std::nullopt},
        {{"page", "trending"}, "GET", "/api/trending", std::nullopt},
        {{"page", "trending", "--limit", "5", "--type", "a b"}, "GET", "/api/trending?limit=5&type=a%20b", std::nullopt},
        {{"page", "visibility", "o/p"}, "GET", "/api/pages/o/p/visibility-log", std::nullopt},
        {{"page", "visibility", "o/p", "private"}, "POST", "/api/pages/o/p/visibility", R"({"visibility":"private"})"},
        {{"page", "visibility", "o/p", "--private-releases"}, "POST", "/api/pages/o/p/visibility",
         R"({"release_visibility":null})"},
        {{"page", "visibility", "o/p", "--pkg", "private", "--show-source", "--public-releases", "public"}, "POST",
         "/api/pages/o/p/visibility",
         R"({"visibility":"public","release_visibility":"public","source_visibility":"public","pkg_visibility":"private"})"},
        {{"page", "visibility", "o/p", "--hide-source"}, "POST", "/api/pages/o/p/visibility",
         R"({"source_visibility":"private"})"},
        {{"page", "visibility", "o/p", "--preset", "open", "--hide-source", "private"}, "POST",
         "/api/pages/o/p/visibility",
         R"({"visibility":"public","source_visibility":null,"release_visibility":"public","pkg_visibility":"public"})"},
        {{"page", "visibility", "o/p", "--preset", "licensed"}, "POST", "/api/pages/o/p/visibility",
         R"({"visibility":"public","source_visibility":"private","release_visibility":"public","pkg_visibility":"public"})"},
        {{"page", "visibility", "o/p", "--preset", "private"}, "POST", "/api/pages/o/p/visibility",
         R"({"visibility":"private","source_visibility":"private","release_visibility":"private","pkg_visibility":"private"})"},
    };
}

using PageRoutes = GroupsOf<PageVerbs, RouteCase>;

// Each parameter is a group of rows rather than one row, so the rows of a group share one registry
// and one home directory.
TEST_P(PageRoutes, ForwardingVerbsSendTheirRequest) {
    for (const RouteCase& c : GetParam().cases) expect_forwarded(registry, env, c);
}

// verb_of supplies the grouping key, so a row added to the table joins a group without being
// registered here. The prefix can be reused for PageUsage below because the full suite name also
// includes the fixture name.
INSTANTIATE_TEST_SUITE_P(PageVerbs, PageRoutes,
                         ::testing::ValuesIn(grouped(page_forwarding_cases(), verb_of)),
                         group_name);

// These lines parse correctly but fail a check on their meaning, unlike the usage errors further
// down. The values are case-sensitive: "Private" and "Open" are both refused.
TEST_F(PageVerbs, LocalRefusalsSendNothing) {
    const std::string no_confirm = "refusing to delete without --confirm. Re-run with --confirm.";
    expect_refused_locally({"page", "delete", "o/p"}, no_confirm);
    // --hard does not stand in for --confirm; it gets the same refusal as a plain delete.
    expect_refused_locally({"page", "delete", "o/p", "--hard"}, no_confirm);
    expect_refused_locally({"page", "visibility", "o/p", "Private"}, "visibility must be 'public' or 'private'");
    expect_refused_locally({"page", "visibility", "o/p", "--preset", "Open"},
                           "unknown preset 'Open'. Use open (alias: public) | licensed | private (alias: preview).");
    // A valid preset does not hide a bad or contradictory axis flag; the flags are checked even
    // though the preset already gives every axis a value.
    expect_refused_locally({"page", "visibility", "o/p", "--preset", "open", "--pkg", "maybe"},
                           "--pkg must be 'public' or 'private'");
    expect_refused_locally({"page", "visibility", "o/p", "--preset", "open", "--public-releases", "--private-releases"},
                           "pass only one of --public-releases / --private-releases");
    expect_refused_locally({"page", "visibility", "o/p", "--hide-source", "--show-source"},
                           "pass only one of --hide-source / --show-source");
    // The bare slug "p" has no owner, and the render address needs both parts.
    expect_refused_locally({"page", "render", "p", "privacy.html"},
                           "page render needs an owner-qualified page: orik-wiki page render <owner>/<slug> <file>");
}

using Line = std::vector<std::string>;

// Lines the parser itself must reject: a missing --because, limits that are not plain decimal
// digits, a repeated option, a value given to a switch, missing or extra arguments, a shortened
// verb, and short flags the verb does not take. The byte 0xFF cannot occur in UTF-8, so that page
// name is rejected before it can reach a URL. In the last row "x" is also too short a reason, but
// the unknown -v must win, giving a usage error.
std::vector<Line> page_usage_lines() {
    return {
        {"page", "create", "s", "--type", "app", "--brief", "b"},
        {"page", "trending", "--limit", "-1"},
        {"page", "trending", "--limit", "0x10"},
        {"page", "trending", "--limit", "five"},
        {"page", "star", "o/p", "--remove", "--remove"},
        {"page", "star", "o/p", "--remove=false"},
        {"page", "hero", "o/p", "--image", "a", "--image", "b"},
        {"page", "stars", "x"},
        {"page", "attach", "o/p"},
        {"page", "stats", "o/\xff"},
        {"page", "cre", "s"},
        {"page", "stats", "o/p", "-q"},
        {"page", "create", "s", "--type", "app", "--brief", "b", "--because", "x", "-v"},
    };
}

using PageUsage = GroupsOf<PageVerbs, Line>;

// Exit status 2 separates a malformed line from a refused or failed command, which exits 1.
TEST_P(PageUsage, UsageErrorsExitTwoAndSendNothing) {
    for (const Line& line : GetParam().cases) expect_usage_error(line);
}

INSTANTIATE_TEST_SUITE_P(PageVerbs, PageUsage,
                         ::testing::ValuesIn(grouped(page_usage_lines(), verb_of)),
                         group_name);

// A group without a verb counts as a request for help, so it exits 0 and prints to standard
// output. One verb name is enough to show that the list is there, without fixing the layout.
TEST_F(PageVerbs, TheBareGroupPrintsItsHelp) {
    RunResult bare = env.run({"page"});
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.out.find("trending"), std::string::npos);
}

TEST_F(PageVerbs, StatsNamesThePageInCatalogueHints) {
    // The code arrives in a successful reply, so hints are drawn from 200 bodies as well as
    // errors. The reply holds just the slug, so the "o/p" in the hint's command has to come from
    // the command line.
    registry.on("GET", "/api/pages/o/p", Reply::json(200, {{"slug", "p"}, {"code", "BREADCRUMBS_AVAILABLE"}}));
    RunResult r = env.run({"page", "stats", "o/p", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json hints = r.out_json()["hints"];
    ASSERT_EQ(hints.size(), 1u) << r.out;
    EXPECT_EQ(hints[0]["cmd"], "orik-wiki breadcrumb list o/p");
}

TEST_F(PageVerbs, RegistryRefusalsPrintTheErrorEnvelope) {
    const Json missing = {{"error", "no such page"}, {"code", "PAGE_NOT_FOUND"}};
    registry.on("GET", "/api/pages/o/nope", Reply::json(404, missing));
    expect_refused(env.run({"page", "stats", "o/nope", "--json"}), 404, missing);
    // The route for trending may be missing, which is reported softly in a later test. This 404
    // carries a code, so it comes from a live registry and must stay an error.
    registry.on("GET", "/api/trending", Reply::json(404, missing));
    expect_refused(env.run({"page", "trending", "--json"}), 404, missing);
}

// The alias must send the same four private axes as --preset private. The reply has no hint of its
// own, so the one in the output is added by the command, and it must be the sole entry.
TEST_F(PageVerbs, PreviewPresetAddsItsHintAfterTheData) {
    registry.on("POST", "/api/pages/o/p/visibility", Reply::json(200, {{"ok", true}}));
    RunResult r = env.run({"page", "visibility", "o/p", "--preset", "preview", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(registry.requests()[0].body,
              R"({"visibility":"private","source_visibility":"private","release_visibility":"private","pkg_visibility":"private"})");
    EXPECT_EQ(r.out_json()["hints"],
              Json::array({hint("info", "PRESET_PREVIEW_IS_PRIVATE",
                                "preview is an alias of --preset private (identical axes). decided against a distinct "
                                "preview tier, so this will never diverge; prefer --preset private, whose name says "
                                "what you get")}));
}

// No reply is set for /api/trending, so the fake registry's answer for an unknown route is what
// the command sees. It exits 0 and points to another command. The reported endpoint leaves out the
// query, although --limit 3 was given.
TEST_F(PageVerbs, TrendingWithoutItsRouteIsUnavailable) {
    RunResult r = env.run({"page", "trending", "--limit", "3", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json(),
              (Json{{"status", "unavailable"},
                    {"data", {{"endpoint", "/api/trending"}}},
                    {"hints", Json::array({with_cmd(hint("warn", "ENDPOINT_NOT_YET_AVAILABLE",
                                                         "/api/trending is not live on this registry yet",
                                                         "use `orik-wiki discover popular` for now"),
                                                    "orik-wiki discover popular")})}}));
}

// The verb needs two requests: it reads the page to learn its id, then sends that id to
// /api/reactions. --remove changes the method to DELETE but keeps the body.
TEST_F(PageVerbs, HighfiveCopiesThePageIdIntoTheReaction) {
    struct Case {
        Json page;
        std::vector<std::string> extra;
        std::string method;
        std::string body;
    };
    // The id inside "page" wins over an outer one, so the first row sends 42 and not "outer". A
    // top-level id is used when there is no "page" key. The JSON type is kept: 42 stays a number
    // and "pg_7" a string. If "page" is not an object, or the whole reply is an array, the target
    // is null and the reaction is still sent.
    const std::vector<Case> cases = {
        {{{"page", {{"id", 42}}}, {"id", "outer"}}, {}, "POST", R"({"target_type":"page","target_id":42})"},
        {{{"id", "pg_7"}}, {"--note", "nice"}, "POST", R"({"target_type":"page","target_id":"pg_7","note":"nice"})"},
        {{{"page", "not an object"}}, {"--remove", "--note", "n"}, "DELETE",
         R"({"target_type":"page","target_id":null,"note":"n"})"},
        {Json::array({1, 2}), {}, "POST", R"({"target_type":"page","target_id":null})"},
    };
    for (const Case& c : cases) {
        registry.clear_requests();
        // Each round replaces the page reply, and the clear above it keeps the count of reactions
        // at one per row.
        registry.on("GET", "/api/pages/o/p", Reply::json(200, c.page));
        registry.on(c.method, "/api/reactions", Reply::json(200, {{"ok", true}}));
        std::vector<std::string> args = {"page", "highfive", "o/p"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        auto sent = registry.requests_to(c.method, "/api/reactions");
        ASSERT_EQ(sent.size(), 1u) << c.page.dump();
        EXPECT_EQ(sent[0].body, c.body);
    }

    registry.clear_requests();
    const Json missing = {{"error", "no such page"}, {"code", "PAGE_NOT_FOUND"}};
    registry.on("GET", "/api/pages/o/gone", Reply::json(404, missing));
    expect_refused(env.run({"page", "highfive", "o/gone", "--json"}), 404, missing);
    // The single request is the page read: when it fails, no reaction may follow.
    EXPECT_EQ(registry.requests().size(), 1u);
}

class PageCreate : public RegistryTest {
protected:
    // Builds a valid create line and appends the extra options. The reason is padded with spaces
    // so that trimming shows in the output, and is long enough to pass the length check. Do not
    // pass an option that is already in the base line, since a repeat would no longer test a plain
    // valid command.
    std::vector<std::string> line(std::vector<std::string> extra) {
        std::vector<std::string> args = {"page", "create", "my-usb-tool", "--type", "app", "--brief", "A tool",
                                         "--because", "  no page covers USB flashing tools  "};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

// The reason is written to standard error with and without --json and is not part of the request
// body.
TEST_F(PageCreate, SendsTheBodyAndWritesTheTwoLinesInBothModes) {
    registry.on("POST", "/api/pages", Reply::json(201, {{"page", {{"owner", "acme"}, {"slug", "my-usb-tool"}}}}));
    for (bool json : {false, true}) {
        registry.clear_requests();
        auto args = line({"--org", "acme", "--private"});
        if (json) args.push_back("--json");
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Cuts out the first line with its newline, up to the "(" that opens the second. If that
        // pair is missing, find returns npos and adding 1 wraps to 0, so an empty string is
        // compared and the check fails without throwing.
        EXPECT_EQ(r.err.substr(0, r.err.find("\n(") + 1),
                  "creating my-usb-tool because: no page covers USB flashing tools\n");
        EXPECT_NE(r.err.find("(the wiki-bloat rule: before creating anything, first find where it should already "
                             "live)\n"),
                  std::string::npos);
        ASSERT_EQ(registry.requests().size(), 1u);
        // The title is derived from the slug: my-usb-tool becomes "My USB Tool", with the acronym
        // in full capitals. The version falls back to 0.1.0.
        EXPECT_EQ(registry.requests()[0].body,
                  R"({"slug":"my-usb-tool","type":"app","title":"My USB Tool","brief":"A tool","version":"0.1.0",)"
                  R"("org":"acme","visibility":"private"})");
    }

    registry.clear_requests();
    // An empty --title is a given value, so it is sent as it is and not replaced by the derived
    // title. Without --org and --private those keys are left out, not sent as null.
    ASSERT_EQ(env.run(line({"--title", "", "--version", "2.0.0"})).status, 0);
    EXPECT_EQ(registry.requests()[0].body,
              R"({"slug":"my-usb-tool","type":"app","title":"","brief":"A tool","version":"2.0.0"})");
}

// The limit is twenty characters after trimming, and it is checked before anything is announced or
// sent.
TEST_F(PageCreate, TheBloatGateCountsCharactersAfterTrimming) {
    // Ten letters, a space and eight letters make 19. With U+3000 in front and a space and newline
    // behind, the raw text has 22, so it would pass if the padding were counted. The message
    // quotes the trimmed text.
    const std::string nineteen = "abcdefghij klmnopqr";
    RunResult refused = env.run({"page", "create", "s", "--type", "app", "--brief", "b", "--because",
                                 "\u3000" + nineteen + " \n", "--json"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err_json()["data"]["error"],
              "--because must actually answer the wiki-bloat question: why is no EXISTING page the right home for "
              "this content? ('" + nineteen + "' does not). Search first (orik-wiki discover search -q \"...\"), and "
              "if a page already covers this ground, add to it instead of creating a sibling");
    EXPECT_EQ(refused.err.find("creating s because"), std::string::npos);
    EXPECT_TRUE(registry.requests().empty());

    registry.on("POST", "/api/pages", Reply::json(201, {{"ok", true}}));
    // Each C3 A9 pair is one two-byte UTF-8 character, so this is 20 characters in 40 bytes. It is
    // accepted, which makes twenty the lowest passing length.
    std::string twenty_e;
    for (int i = 0; i < 20; ++i) twenty_e += "\xC3\xA9";
    EXPECT_EQ(env.run({"page", "create", "s", "--type", "app", "--brief", "b", "--because", twenty_e}).status, 0);
    // The requests were not cleared after the refused run, so a count of one covers both runs.
    EXPECT_EQ(registry.requests().size(), 1u);
}

// The create succeeds with exit 0 even when the owner in the reply is not the requested org; the
// mismatch is reported as a warning.
TEST_F(PageCreate, WarnsWhenTheRegistryIgnoredTheOrg) {
    struct Case {
        Json answer;
        std::string org;
        std::string owner;
        std::string slug;
    };
    // The suggested command uses the slug the registry chose, here my-usb-tool-2, and falls back
    // to the requested one if the reply has none. The comparison is exact, so "Acme" against
    // "acme" still warns. A missing page object or an owner that is not a string counts as an
    // empty owner.
    const std::vector<Case> cases = {
        {{{"page", {{"owner", "me"}, {"slug", "my-usb-tool-2"}}}}, "acme", "me", "my-usb-tool-2"},
        {{{"page", {{"owner", "acme"}, {"slug", "my-usb-tool"}}}}, "Acme", "acme", "my-usb-tool"},
        {{{"ok", true}}, "acme", "", "my-usb-tool"},
        {{{"page", {{"owner", 7}}}}, "acme", "", "my-usb-tool"},
    };
    for (const Case& c : cases) {
        registry.on("POST", "/api/pages", Reply::json(201, c.answer));
        RunResult r = env.run(line({"--org", c.org, "--json"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["hints"],
                  Json::array({with_cmd(hint("warn", "ORG_NOT_APPLIED",
                                             "asked for org '" + c.org + "' but the page was created under '" +
                                                 c.owner +
                                                 "' -- this registry silently ignored org (pre-org-support or "
                                                 "rolled back)",
                                             "move it, then report the registry version"),
                                        "orik-wiki repo transfer " + c.owner + "/" + c.slug + " --to-org " + c.org)}))
            << c.answer.dump();
    }

    // When the owner matches, the "hints" key must be absent altogether, even though this reply
    // has no slug.
    registry.on("POST", "/api/pages", Reply::json(201, {{"page", {{"owner", "acme"}}}}));
    RunResult honoured = env.run(line({"--org", "acme", "--json"}));
    EXPECT_FALSE(honoured.out_json().contains("hints")) << honoured.out;
}

}  // namespace
}  // namespace orik::test
