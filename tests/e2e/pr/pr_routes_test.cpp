// The `pr` verbs that forward one request: the live routes, the routes a
// registry may not have deployed yet, merge's advice and the usage errors.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hints/error_map.hpp"

#include "support/case_groups.hpp"
#include "support/hint_json.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Runs tables of `pr` command lines against a fake registry and checks the request each one sends
// or the refusal it prints. The live and usage tables are split into groups by verb_of, and a
// parameterised test walks the cases of its group. Each pending verb is a parameter of its own and
// is run through a list of answers. Where a test sets an answer itself, it does so before the
// command runs and reads the recorded requests afterwards.
class PrRoutes : public RegistryTest {};

// Each row holds the command line, then the method, target and body expected on the wire. A GET
// row has no body, while a POST without options still sends `{}`.
std::vector<RouteCase> live_cases() {
    // An id travels as one path segment, so its reserved characters are percent-encoded:
    // `docs/notes#3` becomes `docs%2Fnotes%233` and `100%` becomes `100%25`. A comment of two
    // spaces is sent untouched, --page leaves no trace in the request, and --request-changes wins
    // when --approve is given with it.
    return {
        {{"pr", "list", "acme/notes"}, "GET", "/api/pages/acme/notes/prs", std::nullopt},
        {{"pr", "list", "acme/notes", "--status", "merged"}, "GET", "/api/pages/acme/notes/prs?status=merged",
         std::nullopt},
        {{"pr", "view", "docs/notes#3"}, "GET", "/api/prs/docs%2Fnotes%233", std::nullopt},
        {{"pr", "view", "..."}, "GET", "/api/prs/...", std::nullopt},
        {{"pr", "close", "100%"}, "POST", "/api/prs/100%25/close", "{}"},
        {{"pr", "comment", "p 1", "-b", "  "}, "POST", "/api/prs/p%201/comments", R"({"body":"  "})"},
        {{"pr", "comment", "p1", "--page", "other/page", "-b", "lgtm"}, "POST", "/api/prs/p1/comments",
         R"({"body":"lgtm"})"},
        {{"pr", "diff", "p/1"}, "GET", "/api/prs/p%2F1/diff", std::nullopt},
        {{"pr", "review", "p1", "--approve"}, "POST", "/api/prs/p1/review", R"({"action":"approve"})"},
        {{"pr", "review", "p1", "--approve", "--request-changes", "-b", "needs tests"}, "POST", "/api/prs/p1/review",
         R"({"action":"request-changes","body":"needs tests"})"},
        {{"pr", "revert", "p1"}, "POST", "/api/prs/p1/revert", "{}"},
        {{"pr", "ready", "p1"}, "POST", "/api/prs/p1/ready", "{}"},
        {{"pr", "reopen", "p1"}, "POST", "/api/prs/p1/reopen", "{}"},
        {{"pr", "merge", "p1"}, "POST", "/api/prs/p1/merge", "{}"},
    };
}

using PrLiveRoutes = GroupsOf<PrRoutes, RouteCase>;

TEST_P(PrLiveRoutes, LiveVerbsSendOneRequest) {
    for (const RouteCase& c : GetParam().cases) expect_forwarded(registry, env, c, {{"id", "p1"}, {"state", "open"}});
}

INSTANTIATE_TEST_SUITE_P(PrRoutes, PrLiveRoutes,
                         ::testing::ValuesIn(grouped(live_cases(), verb_of)),
                         group_name);

TEST_F(PrRoutes, DotIdsAreRefusedBeforeTheyAreSent) {
    // Percent-encoding leaves dots as they are, so `..` would go out as a step up the path and not
    // as an id. Three dots have no such meaning, which is why `...` is among the live rows.
    for (const char* verb : {"view", "merge", "close", "diff", "ready"}) {
        RunResult r = env.run({"pr", verb, "..", "--json"});
        EXPECT_EQ(r.status, 1) << verb;
        EXPECT_EQ(r.err_json()["data"]["error"], R"(invalid id "..": a path segment cannot be "." or "..")") << verb;
    }
    // Here the argument is a page reference, not an id, so the check falls on owner and slug and
    // has its own message.
    RunResult list = env.run({"pr", "list", "acme/.", "--json"});
    EXPECT_EQ(list.err_json()["data"]["error"], R"(invalid reference "acme/.": an owner or slug cannot be "." or "..")");
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(PrRoutes, ReviewNeedsADecisionBeforeAnythingIsSent) {
    // A comment alone is no decision. The command exits with 1, not with the 2 of a usage error.
    RunResult r = env.run({"pr", "review", "p1", "-b", "hmm", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "specify --approve or --request-changes");
    EXPECT_TRUE(registry.requests().empty());
}

// A review-lifecycle verb whose route a registry may not have deployed yet.
struct PrPendingVerb {
    // Given without --json, which the test appends to a copy.
    std::vector<std::string> args;
    const char* label;
    const char* method;
    // The encoded path: it registers the answer and is also what the output must report.
    std::string endpoint;
};

std::vector<PrPendingVerb> pr_pending_verbs() {
    return {
        {{"pr", "diff", "a/b"}, "pr diff", "GET", "/api/prs/a%2Fb/diff"},
        {{"pr", "review", "a/b", "--request-changes"}, "pr review", "POST", "/api/prs/a%2Fb/review"},
        {{"pr", "revert", "a/b"}, "pr revert", "POST", "/api/prs/a%2Fb/revert"},
        {{"pr", "ready", "a/b"}, "pr ready", "POST", "/api/prs/a%2Fb/ready"},
        {{"pr", "reopen", "a/b"}, "pr reopen", "POST", "/api/prs/a%2Fb/reopen"},
    };
}

// Failure messages name the verb rather than dump its bytes.
void PrintTo(const PrPendingVerb& verb, std::ostream* os) { *os << verb.label; }

class PrPendingRoute : public RegistryTest, public ::testing::WithParamInterface<PrPendingVerb> {};

// A 404 without a "code" field, or a 405, means the route is not deployed;
// every other refusal stays an error. Each verb is a test of its own.
TEST_P(PrPendingRoute, MissingRoutesAreUnavailable) {
    struct PendingAnswer {
        const char* name;
        Reply reply;
        // True when the command must report the verb as unavailable and exit 0, false when it must
        // print an error and exit 1.
        bool unavailable;
    };
    // For a 404 the presence of the "code" key decides, not its value: `"code": null` still makes
    // it an error, while an empty or HTML body has no key and counts as a missing route. For a 405
    // the body makes no difference.
    const std::vector<PendingAnswer> answers = {
        {"codeless 404", Reply::json(404, {{"error", "Not Found"}}), true},
        {"empty 404", Reply::empty(404), true},
        {"non-JSON 404", Reply::text(404, "<h1>nope</h1>", "text/html"), true},
        {"404 with code", Reply::json(404, {{"error", "no such pr"}, {"code", "NOT_FOUND"}}), false},
        {"404 with null code", Reply::json(404, {{"error", "no such pr"}, {"code", nullptr}}), false},
        {"405 with code", Reply::json(405, {{"error", "nope"}, {"code", "METHOD_NOT_ALLOWED"}}), true},
        {"empty 405", Reply::empty(405), true},
        {"500", Reply::json(500, {{"error", "boom"}}), false},
    };
    const PrPendingVerb& verb = GetParam();
    for (const PendingAnswer& answer : answers) {
        SCOPED_TRACE(joined(verb.args) + " / " + answer.name);
        // Each pass registers the same method and path again, and the loop relies on the newest
        // answer taking effect.
        registry.on(verb.method, verb.endpoint, answer.reply);
        std::vector<std::string> args = verb.args;
        args.push_back("--json");
        RunResult r = env.run(args);
        if (answer.unavailable) {
            EXPECT_EQ(r.status, 0) << r.err;
            // For `pr diff a/b` the message reads "`pr diff` (GET /api/prs/a%2Fb/diff) is not live
            // on this registry yet", with the endpoint in its encoded form.
            EXPECT_EQ(r.out_json(),
                      (Json{{"status", "unavailable"},
                            {"data", {{"verb", verb.label}, {"endpoint", verb.endpoint}}},
                            {"hints", Json::array({hint("warn", "ENDPOINT_NOT_YET_AVAILABLE",
                                                        fmt::format("`{}` ({} {}) is not live on this registry yet",
                                                                    verb.label, verb.method, verb.endpoint),
                                                        "create/list/view/comment/merge/close are live; the "
                                                        "review lifecycle is tracked in the server backlog")})}}));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err_json()["status"], "error") << r.err;
        }
    }
}

// args[1] is the bare verb, such as `diff`. GoogleTest needs unique test names without spaces, so
// the label `pr diff` would not do, and two rows with the same verb would clash.
INSTANTIATE_TEST_SUITE_P(PrRoutes, PrPendingRoute, ::testing::ValuesIn(pr_pending_verbs()),
                         [](const auto& info) { return info.param.args[1]; });

TEST_F(PrRoutes, AMissingRouteInHumanForm) {
    registry.on("POST", "/api/prs/p1/ready", Reply::empty(404));
    RunResult human = env.run({"pr", "ready", "p1"});
    EXPECT_EQ(human.status, 0);
    // Without --json the status envelope is gone: stdout holds just the data, and the hint moves
    // to stderr as a warning line.
    EXPECT_EQ(Json::parse(human.out), (Json{{"verb", "pr ready"}, {"endpoint", "/api/prs/p1/ready"}}));
    // rfind from position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of stderr open.
    EXPECT_EQ(human.err.rfind("warning [ENDPOINT_NOT_YET_AVAILABLE]: `pr ready` (POST /api/prs/p1/ready)", 0), 0u)
        << human.err;
}

struct MergeRefusal {
    const char* name;
    int status;
    // Both the answer to send and the "response" expected back. A body with a "raw" key is sent as
    // plain text, because the command reports an answer that is not JSON under that key.
    Json body;
    bool draft_hint;
};

TEST_F(PrRoutes, MergeRefusalsCarryTheMappedHintsAndTheDraftAdvice) {
    // The draft advice needs all of these at once: status 400, no "code" key, not even a null one,
    // and an "error" that is a string holding "draft" in any letter case. A 409 saying "draft"
    // therefore gets none, nor does an "error" that is an object with a "draft" key.
    const std::vector<MergeRefusal> cases = {
        {"draft in words", 400, {{"error", "PR is a Draft"}}, true},
        {"DRAFT in capitals", 400, {{"error", "DRAFT PRs cannot merge"}}, true},
        {"null code", 400, {{"error", "draft"}, {"code", nullptr}}, false},
        {"conflict", 409, {{"error", "draft"}}, false},
        {"error not text", 400, {{"error", {{"draft", true}}}}, false},
        {"no draft", 400, {{"error", "merge conflict"}}, false},
        {"registry code", 400, {{"error", "is a draft"}, {"code", "PR_IS_DRAFT"}}, false},
        {"unknown code with hints", 422,
         {{"error", "checks pending"}, {"code", "CHECKS_PENDING"}, {"hints", Json::array({"wait for CI"})}}, false},
        {"not JSON", 400, {{"raw", "draft!"}}, false},
    };
    // The suggested command repeats the id as it was typed, not in its encoded form.
    const Json draft = with_cmd(hint("warn", "DRAFT_BLOCKS_MERGE", "this PR is a draft; drafts cannot be merged",
                                     "mark it ready, then merge"),
                                "orik-wiki pr ready docs/notes#3");
    for (const MergeRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing here lets the count below stand for this merge alone, so a second attempt after
        // a refusal would fail the case.
        registry.clear_requests();
        Reply reply = c.body.contains("raw") ? Reply::text(c.status, c.body["raw"]) : Reply::json(c.status, c.body);
        registry.on("POST", "/api/prs/docs%2Fnotes%233/merge", reply);
        RunResult r = env.run({"pr", "merge", "docs/notes#3", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        Json e = r.err_json();
        EXPECT_EQ(e["data"], (Json{{"http_status", c.status}, {"response", c.body}}));
        Json expected = Json::array();
        // The expected hints come from the program's own mapping, so this checks that merge passes
        // them on and puts the draft advice last, not that the mapping is right.
        for (const Hint& h : hints::error_map::from_response(static_cast<std::uint16_t>(c.status), c.body))
            expected.push_back(h.to_json());
        if (c.draft_hint) expected.push_back(draft);
        // An envelope without "hints" counts as an empty list, as some refusals have none.
        EXPECT_EQ(e.value("hints", Json::array()), expected) << r.err;
        ASSERT_EQ(registry.requests().size(), 1u);
        EXPECT_EQ(registry.requests()[0].target, "/api/prs/docs%2Fnotes%233/merge");
    }
}

// The lines cover a comment without -b, a second image, missing required options, an option
// without its value, a status that is unknown or in the wrong case (`Open`), a repeated single
// option, a missing or extra id, bytes that are not UTF-8, and a misspelt verb.
std::vector<std::vector<std::string>> pr_usage_lines() {
    return {
        {"pr", "comment", "p1"},
        {"pr", "comment", "p1", "--image", "a.png"},
        {"pr", "comment", "p1", "-b", "x", "--image", "a.png", "b.png"},
        {"pr", "create", "acme/notes", "--title", "t"},
        {"pr", "create", "acme/notes", "--files", "a.md"},
        {"pr", "create", "acme/notes", "--title", "t", "--files"},
        {"pr", "list", "acme/notes", "--status", "Open"},
        {"pr", "list", "acme/notes", "--status", "draft"},
        {"pr", "list", "acme/notes", "--status", "open", "--status", "closed"},
        {"pr", "review", "p1", "--approve", "--approve"},
        {"pr", "view"},
        {"pr", "view", "p1", "p2"},
        {"pr", "merge", "p\xFF"},
        {"pr", "create", "acme/notes", "--title", "t", "--files", "a\xFF.md"},
        {"pr", "merg", "p1"},
    };
}

using PrUsage = GroupsOf<PrRoutes, std::vector<std::string>>;

TEST_P(PrUsage, UsageErrorsExitTwoAndSendNothing) {
    for (const auto& line : GetParam().cases) expect_usage_error(line);
}

INSTANTIATE_TEST_SUITE_P(PrRoutes, PrUsage,
                         ::testing::ValuesIn(grouped(pr_usage_lines(), verb_of)),
                         group_name);

}  // namespace
}  // namespace orik::test
