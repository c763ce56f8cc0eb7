// The admin verbs against the fake registry: every route, the local
// refusals, the routes that may be missing and the dry-run advice.
#include <gtest/gtest.h>

#include "support/case_groups.hpp"
#include "support/hint_json.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Common ground of the suites below: AdminRoutes, AdminUsage and AdminRefusals pass it to
// GroupsOf, and AdminPendingRoute derives from it directly.
class AdminVerbs : public RegistryTest {
protected:
    // Works on its own copy, so the table row a test hands in stays as it was and can still be
    // shown in a failure.
    std::vector<std::string> admin(std::vector<std::string> args) {
        args.insert(args.begin(), "admin");
        return args;
    }
};

// A row holds the command line, the method, the request target with its query, and the body, with
// nullopt where the request has none. The targets are written as sent, already percent-encoded. A
// POST without options still carries an empty object as its body.
std::vector<RouteCase> admin_route_cases() {
    // The rows pin down choices that are easy to break. In a path the slash between owner and slug
    // stays, while a space becomes %20 and # becomes %23; in a query the slash is encoded too, as
    // %2F. reindex sends just the last segment, so a/b/c goes to /reindex/c. action-log asks for
    // 50 entries unless told otherwise, and a limit of 0 is sent, not dropped. Query parameters
    // have a fixed order: --limit=0 --execute gives execute=true&limit=0. feature without a flag
    // means boost.
    return {
        {{"admin", "page-stats"}, "GET", "/api/admin/page-stats", std::nullopt},
        {{"admin", "health"}, "GET", "/api/admin/health", std::nullopt},
        {{"admin", "duplicate-slugs"}, "GET", "/api/admin/duplicate-slugs", std::nullopt},
        {{"admin", "owners-audit"}, "GET", "/api/admin/owners/audit", std::nullopt},
        {{"admin", "lint", "acme/tool"}, "GET", "/api/pages/acme/tool/health", std::nullopt},
        {{"admin", "lint", "acme/my tool#2"}, "GET", "/api/pages/acme/my%20tool%232/health", std::nullopt},
        {{"admin", "lint", "tool"}, "GET", "/api/pages/tool/health", std::nullopt},
        {{"admin", "action-log"}, "GET", "/api/admin/action-log?limit=50", std::nullopt},
        {{"admin", "action-log", "acme/tool", "--limit", "5"}, "GET", "/api/admin/action-log?limit=5&target=acme%2Ftool",
         std::nullopt},
        {{"admin", "action-log", "tool", "--limit", "0"}, "GET", "/api/admin/action-log?limit=0&target=tool",
         std::nullopt},
        {{"admin", "score-list"}, "GET", "/api/admin/score", std::nullopt},
        {{"admin", "score-list", "--filter", "boosted", "--sort", "installs"}, "GET",
         "/api/admin/score?sort=installs&filter=boosted", std::nullopt},
        {{"admin", "score-list", "--sort", "a b&c=d"}, "GET", "/api/admin/score?sort=a%20b%26c%3Dd", std::nullopt},
        {{"admin", "score-list", "--filter", "bogus"}, "GET", "/api/admin/score?filter=bogus", std::nullopt},
        {{"admin", "crawl"}, "POST", "/api/admin/crawl", "{}"},
        {{"admin", "reindex", "acme/tool"}, "POST", "/api/admin/reindex/tool", "{}"},
        {{"admin", "reindex", "a/b/c"}, "POST", "/api/admin/reindex/c", "{}"},
        {{"admin", "reindex", "my tool"}, "POST", "/api/admin/reindex/my%20tool", "{}"},
        {{"admin", "scoring"}, "GET", "/api/admin/scoring", std::nullopt},
        {{"admin", "hard-delete", "acme/my tool", "--confirm"}, "DELETE",
         "/api/pages/acme/my%20tool?hard=true&confirm=acme%2Fmy%20tool", std::nullopt},
        {{"admin", "hard-delete", "tool", "--confirm"}, "DELETE", "/api/pages/tool?hard=true&confirm=tool",
         std::nullopt},
        {{"admin", "feature", "acme/tool"}, "POST", "/api/pages/acme/tool/feature", R"({"action":"boost"})"},
        {{"admin", "feature", "acme/tool", "--boost"}, "POST", "/api/pages/acme/tool/feature", R"({"action":"boost"})"},
        {{"admin", "feature", "acme/tool", "--suppress"}, "POST", "/api/pages/acme/tool/feature",
         R"({"action":"suppress"})"},
        {{"admin", "feature", "acme/tool", "--clear"}, "POST", "/api/pages/acme/tool/feature", R"({"action":"clear"})"},
        {{"admin", "materialize-repos"}, "POST", "/api/admin/materialize-repos", "{}"},
        {{"admin", "materialize-repos", "--execute", "--limit", "10"}, "POST",
         "/api/admin/materialize-repos?execute=true&limit=10", "{}"},
        {{"admin", "materialize-repos", "--limit", "10"}, "POST", "/api/admin/materialize-repos?limit=10", "{}"},
        {{"admin", "materialize-repos", "--execute"}, "POST", "/api/admin/materialize-repos?execute=true", "{}"},
        {{"admin", "reattribute-commits"}, "POST", "/api/admin/reattribute-commits", "{}"},
        {{"admin", "reattribute-commits", "--limit=0", "--execute"}, "POST",
         "/api/admin/reattribute-commits?execute=true&limit=0", "{}"},
    };
}

using AdminRoutes = GroupsOf<AdminVerbs, RouteCase>;

TEST_P(AdminRoutes, EachVerbSendsItsRequestAndPrintsTheAnswer) {
    // The same made-up answer serves each row, so a row has to state no more than its request.
    for (const RouteCase& c : GetParam().cases) expect_forwarded(registry, env, c, {{"rows", {1, 2}}});
}

// The rows are gathered by verb_of, so a new case needs a row in the table and no test of its own.
INSTANTIATE_TEST_SUITE_P(AdminVerbs, AdminRoutes,
                         ::testing::ValuesIn(grouped(admin_route_cases(), verb_of)),
                         group_name);

TEST_F(AdminVerbs, ScoreAndScoringBodiesKeepTheNumbersAsTyped) {
    // score sends its number as a floating one, so -50 becomes -50.0 and +2.5e1 becomes 25.0. It
    // splits the reference at the first slash: "acme/my tool/x" is owner acme and slug "my
    // tool/x", whose slash is encoded. "/tool" sends an empty owner while "tool" sends none, and
    // an empty reason is sent as well. scoring keeps integers as integers (+3 gives 3) and makes
    // the rest floating (1e3 gives 1000.0). 9223372036854775807 is the largest signed 64-bit
    // integer; one more turns into 9.223372036854776e+18.
    const std::vector<RouteCase> cases = {
        {{"admin", "score", "acme/tool", "--adjust", "-50", "--reason", "spam"}, "POST",
         "/api/admin/pages/tool/score", R"({"adjustment":-50.0,"reason":"spam","owner":"acme"})"},
        {{"admin", "score", "acme/tool", "--adjust=-50"}, "POST", "/api/admin/pages/tool/score",
         R"({"adjustment":-50.0,"owner":"acme"})"},
        {{"admin", "score", "tool", "--adjust", "5"}, "POST", "/api/admin/pages/tool/score", R"({"adjustment":5.0})"},
        {{"admin", "score", "/tool", "--adjust", "+2.5e1"}, "POST", "/api/admin/pages/tool/score",
         R"({"adjustment":25.0,"owner":""})"},
        {{"admin", "score", "acme/my tool/x", "--adjust", ".5", "--reason", ""}, "POST",
         "/api/admin/pages/my%20tool%2Fx/score", R"({"adjustment":0.5,"reason":"","owner":"acme"})"},
        {{"admin", "scoring", "--set", "stars=3", "installs=2.5"}, "PUT", "/api/admin/scoring",
         R"({"weights":{"stars":3,"installs":2.5}})"},
        {{"admin", "scoring", "--set", "stars=3.0", "forks=+3", "age=-1", "x=1e3"}, "PUT", "/api/admin/scoring",
         R"({"weights":{"stars":3.0,"forks":3,"age":-1,"x":1000.0}})"},
        {{"admin", "scoring", "--set", "big=9223372036854775808", "max=9223372036854775807"}, "PUT",
         "/api/admin/scoring", R"({"weights":{"big":9.223372036854776e+18,"max":9223372036854775807}})"},
        // Occurrences add up; a key given again keeps its place and takes the later value.
        {{"admin", "scoring", "--set", "a=1", "b=2", "--set", "a=3"}, "PUT", "/api/admin/scoring",
         R"({"weights":{"a":3,"b":2}})"},
        {{"admin", "scoring", "--set", "=1"}, "PUT", "/api/admin/scoring", R"({"weights":{"":1}})"},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c, {{"ok", true}});
}

using Line = std::vector<std::string>;  // after "admin"

// Lines that must fail as wrong usage: a required argument left out, one too many, a single-use
// option given twice, an unknown verb, or a number in a form not accepted. Values such as "inf"
// belong in refusals() instead, since they end in an error message of their own.
std::vector<Line> admin_usage_lines() {
    // Number forms turned down include hexadecimal, surrounding blanks, an underscore between
    // digits and the empty string. A negative limit is tried both as a separate word and after
    // "=", since the two forms can take different ways through an argument parser.
    // 18446744073709551616 is 2 to the 64th, one more than an unsigned 64-bit integer holds.
    return {
        {"score", "acme/tool"},
        {"score", "acme/tool", "--adjust", "ten"},
        {"score", "acme/tool", "--adjust", "0x10"},
        {"score", "acme/tool", "--adjust", " 5"},
        {"score", "acme/tool", "--adjust", "5 "},
        {"score", "acme/tool", "--adjust", "1_0"},
        {"score", "acme/tool", "--adjust", ""},
        {"score", "acme/tool", "--adjust", "1", "--adjust", "2"},
        {"score", "--adjust", "1"},
        {"materialize-repos", "--limit", "-1"},
        {"materialize-repos", "--limit=-1"},
        {"materialize-repos", "--limit", "0x10"},
        {"materialize-repos", "--limit", "18446744073709551616"},
        {"materialize-repos", "--limit", "1.5"},
        {"materialize-repos", "--execute", "--execute"},
        {"action-log", "--limit", "-5"},
        {"action-log", "a/b", "c/d"},
        {"scoring", "--set"},
        {"feature"},
        {"crawl", "now"},
        {"bogus"},
    };
}

using AdminUsage = GroupsOf<AdminVerbs, Line>;

TEST_P(AdminUsage, UsageErrorsSendNothing) {
    // The rows start at the verb, so admin() puts the leading word back.
    for (const Line& line : GetParam().cases) expect_usage_error(admin(line));
}

// The key is the first word of the line, so a row must not be empty.
INSTANTIATE_TEST_SUITE_P(AdminVerbs, AdminUsage,
                         ::testing::ValuesIn(grouped(admin_usage_lines(), [](const Line& line) { return line[0]; })),
                         group_name);

// A command line that is well formed but that the program turns down by itself, without asking the
// registry.
struct Refusal {
    Line args;  // after "admin"
    // Compared as a whole, so a reworded message needs its row changed too.
    std::string error;
};

std::vector<Refusal> refusals() {
    // Several rows are built so that one particular check decides. "acme/.." comes with --confirm
    // or --adjust, or the complaint would be about those. 1e999 has the form of a number but is
    // too large for a double, so it counts as not finite. "a=1" ahead of "stars=many" shows that
    // one good weight does not save the line. "k=a=1" splits at the first "=", leaving "a=1" as
    // the value. reindex names just the slug "..", the part it would send, while the other verbs
    // quote the whole reference.
    return {
        {{"hard-delete", "acme/tool"}, "refusing to hard-delete without --confirm"},
        {{"feature", "acme/tool", "--boost", "--suppress"}, "pass only one of --boost / --suppress / --clear"},
        {{"feature", "acme/tool", "--boost", "--clear", "--suppress"}, "pass only one of --boost / --suppress / --clear"},
        {{"score", "acme/tool", "--adjust", "inf"}, "--adjust must be a finite number"},
        {{"score", "acme/tool", "--adjust", "-Infinity"}, "--adjust must be a finite number"},
        {{"score", "acme/tool", "--adjust", "NaN"}, "--adjust must be a finite number"},
        {{"score", "acme/tool", "--adjust", "1e999"}, "--adjust must be a finite number"},
        {{"scoring", "--set", "stars"}, "--set expects key=value, got 'stars'"},
        {{"scoring", "--set", "a=1", "stars=many"}, "weight 'stars' must be a number, got 'many'"},
        {{"scoring", "--set", "stars=nan"}, "weight 'stars' must be a number, got 'nan'"},
        {{"scoring", "--set", "stars=-inf"}, "weight 'stars' must be a number, got '-inf'"},
        {{"scoring", "--set", "w=0x10"}, "weight 'w' must be a number, got '0x10'"},
        {{"scoring", "--set", "w= 3"}, "weight 'w' must be a number, got ' 3'"},
        {{"scoring", "--set", "w=1_000"}, "weight 'w' must be a number, got '1_000'"},
        {{"scoring", "--set", "w="}, "weight 'w' must be a number, got ''"},
        {{"scoring", "--set", "k=a=1"}, "weight 'k' must be a number, got 'a=1'"},
        // A "." or ".." segment would climb out of the route the verb builds.
        {{"hard-delete", "acme/..", "--confirm"},
         "invalid reference \"acme/..\": an owner or slug cannot be \".\" or \"..\""},
        {{"score", "acme/..", "--adjust", "5"},
         "invalid reference \"acme/..\": an owner or slug cannot be \".\" or \"..\""},
        {{"reindex", "acme/.."}, "invalid slug \"..\": a path segment cannot be \".\" or \"..\""},
        {{"reindex", "."}, "invalid slug \".\": a path segment cannot be \".\" or \"..\""},
        {{"lint", "../x"}, "invalid reference \"../x\": an owner or slug cannot be \".\" or \"..\""},
        {{"feature", "./tool"}, "invalid reference \"./tool\": an owner or slug cannot be \".\" or \"..\""},
    };
}

using AdminRefusals = GroupsOf<AdminVerbs, Refusal>;

TEST_P(AdminRefusals, LocalRefusalsFailBeforeAnyRequest) {
    for (const Refusal& c : GetParam().cases) {
        // One test runs through a whole group, so a failure has to say which row it came from.
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> args = admin(c.args);
        // Asks for the error as JSON, which err_json() reads below.
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        // Standard output stays empty on a refusal, so a script reading it gets no half answer.
        EXPECT_EQ(r.out, "");
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(r.err_json()["data"], (Json{{"error", c.error}})) << r.err;
    }
    // Stands after the loop and so covers the whole group; the trace is gone by then, and a
    // failure here does not name the row.
    EXPECT_TRUE(registry.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(AdminVerbs, AdminRefusals,
                         ::testing::ValuesIn(grouped(refusals(), [](const Refusal& c) { return c.args[0]; })),
                         group_name);

// A verb whose route a registry may lack, with what the command then prints in place of an answer.
struct PendingVerb {
    Line args;  // after "admin"
    // The route as the fake registry is told of it: percent-encoded and without the query.
    std::string method, path;
    // What was asked for: the endpoint for score-list, the reference as typed, not encoded, for
    // feature.
    Json data;
    Json hint;
};

// Failure messages name the verb rather than dump its bytes.
void PrintTo(const PendingVerb& verb, std::ostream* os) { *os << joined(verb.args); }

// The command lines carry an option or a space on purpose: "--sort stars" has no place in the path
// or the data expected, and "acme/my tool" is encoded in the path but not in the data.
std::vector<PendingVerb> pending_verbs() {
    return {
        {{"score-list", "--sort", "stars"}, "GET", "/api/admin/score", {{"endpoint", "/api/admin/score"}},
         hint("warn", "ENDPOINT_NOT_YET_AVAILABLE", "the scoring dashboard (GET /api/admin/score) is not live yet",
              "use `orik-wiki admin score <slug> --adjust N` to set a manual score; the list/sort view is "
              "server-pending")},
        {{"feature", "acme/my tool"}, "POST", "/api/pages/acme/my%20tool/feature", {{"reference", "acme/my tool"}},
         hint("warn", "ENDPOINT_NOT_YET_AVAILABLE",
              "featuring (POST /api/pages/:owner/:slug/feature) is not live yet",
              "use `orik-wiki admin score` to nudge ranking via the manual score adjustment for now")},
    };
}

// WithParamInterface adds the parameter to a fixture that is already a test class; here a
// parameter is one verb, not a group of rows.
class AdminPendingRoute : public AdminVerbs, public ::testing::WithParamInterface<PendingVerb> {};

TEST_P(AdminPendingRoute, MissingRoutesAreUnavailableWhileOtherRefusalsAreErrors) {
    // Three shapes of a 404 from a server that does not know the route: a general JSON error, no
    // body, and an HTML page.
    const std::vector<Reply> missing = {Reply::json(404, {{"error", "Not Found"}}), Reply::empty(404),
                                        Reply::text(404, "<html>nope</html>", "text/html")};
    // The 404 here is about the page, not the route, so the status alone cannot decide: its body
    // has to be looked at. Taking it for an absent route would hide a mistyped reference behind
    // exit status 0.
    const std::vector<std::pair<int, Json>> refused = {
        {404, {{"error", "no such page"}, {"code", "PAGE_NOT_FOUND"}}},
        {405, {{"error", "method not allowed"}}},
        {500, {{"error", "boom"}}},
    };
    const PendingVerb& v = GetParam();
    std::vector<std::string> args = admin(v.args);
    args.push_back("--json");
    for (const Reply& reply : missing) {
        // The same route is set again in each round, so the test counts on the newest reply being
        // the one served.
        registry.on(v.method, v.path, reply);
        RunResult r = env.run(args);
        // An absent route is not a failure of the command: it exits with 0 and says "unavailable"
        // in the status field.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json(), (Json{{"status", "unavailable"}, {"data", v.data}, {"hints", {v.hint}}})) << r.out;
    }
    for (const auto& [status, body] : refused) {
        registry.on(v.method, v.path, Reply::json(status, body));
        // The command line is the one used above, so the reply alone turns the outcome from
        // unavailable into an error.
        expect_refused(env.run(args), static_cast<std::uint16_t>(status), body);
    }
}

// The test is named after its verb, so two rows with the same verb would clash; name_part is there
// because a name like score-list has a hyphen, which GoogleTest does not allow.
INSTANTIATE_TEST_SUITE_P(AdminVerbs, AdminPendingRoute, ::testing::ValuesIn(pending_verbs()),
                         [](const auto& info) { return name_part(info.param.args[0]); });

TEST_F(AdminVerbs, DryRunAdviceComesFirstAndOnlyOnADryRunThatSucceeded) {
    // A hint from the registry itself, put into the answer so that the order of the two hints can
    // be checked.
    const Json server = hint("info", "BACKLOG", "12 pages skipped");
    const Json answer = {{"would_create", 3}, {"hints", {server}}};
    const Json dry_run = hint("info", "DRY_RUN", "this was a dry run; re-run with --execute to apply");
    for (const char* verb : {"materialize-repos", "reattribute-commits"}) {
        SCOPED_TRACE(verb);
        std::string path = std::string("/api/admin/") + verb;
        // Set without a query, this reply has to serve both the dry run and the run with
        // --execute.
        registry.on("POST", path, Reply::json(200, answer));
        RunResult dry = env.run({"admin", verb, "--json"});
        ASSERT_EQ(dry.status, 0) << dry.err;
        // The advice of the program comes before the registry's hint. The data is the whole
        // answer, its own "hints" included: they are copied to the envelope, not moved.
        EXPECT_EQ(dry.out_json(), (Json{{"status", "ok"}, {"data", answer}, {"hints", {dry_run, server}}}));

        RunResult executed = env.run({"admin", verb, "--execute", "--json"});
        ASSERT_EQ(executed.status, 0) << executed.err;
        // With --execute the advice is gone and the registry's hint remains, as a list of one.
        EXPECT_EQ(executed.out_json()["hints"], Json::array({server}));

        const Json boom = {{"error", "backfill crashed"}};
        registry.on("POST", path, Reply::json(500, boom));
        // A dry run that fails ends as a plain refusal: advice to apply it would mislead.
        expect_refused(env.run({"admin", verb, "--json"}), 500, boom);
    }

    // The same advice in human form: the data on standard output, the hint lines on standard error.
    registry.on("POST", "/api/admin/materialize-repos", Reply::json(200, {{"would_create", 3}}));
    RunResult human = env.run({"admin", "materialize-repos"});
    ASSERT_EQ(human.status, 0) << human.err;
    // The data is indented JSON with a line feed at its end, so standard output can be piped on
    // while the hints go elsewhere.
    EXPECT_EQ(human.out, "{\n  \"would_create\": 3\n}\n");
    EXPECT_EQ(human.err, "hint [DRY_RUN]: this was a dry run; re-run with --execute to apply\n");
}

TEST_F(AdminVerbs, RefusedReportsPrintTheErrorEnvelope) {
    const Json forbidden = {{"error", "admin only"}};
    registry.on("GET", "/api/admin/page-stats", Reply::json(403, forbidden));
    RunResult r = env.run({"admin", "page-stats", "--json"});
    expect_refused(r, 403, forbidden);
    // The reply holds no code and no hints, so this hint has to come from the program.
    EXPECT_EQ(r.err_json()["hints"][0]["code"], "FORBIDDEN");
}

TEST_F(AdminVerbs, UnavailableInHumanForm) {
    // No reply is set for this route, so the test relies on the fake registry answering an unknown
    // route as absent.
    RunResult r = env.run({"admin", "feature", "acme/tool", "--clear"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"reference\": \"acme/tool\"\n}\n");
    // A hint of level "warn" prints as "warning", where the "info" one of the dry run prints as
    // "hint". Its suggested action follows on a line of its own after an arrow; the dry-run hint
    // has no action and so no such line.
    EXPECT_EQ(r.err,
              "warning [ENDPOINT_NOT_YET_AVAILABLE]: featuring (POST /api/pages/:owner/:slug/feature) is not live yet\n"
              "  -> use `orik-wiki admin score` to nudge ranking via the manual score adjustment for now\n");
}

}  // namespace
}  // namespace orik::test
