// The `issue` verbs that send one request after the reference lookup (and
// `list`, which needs none): what they send, and their refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/case_groups.hpp"
#include "support/hint_json.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Covers what happens once a reference is resolved: the fake registry answers the lookup of
// acme/notes#4 with a chosen global id, and the tests check the requests that follow, byte for
// byte where a body's form matters. In most tests the recorded requests therefore start with the
// lookup at index 0 and the verb's own request at index 1; closing with a comment adds a third.
// `list` and `create` address a page and need no lookup. The later tests deal with refusals made
// locally, a subscription route the registry lacks, and body files.
constexpr const char* LOOKUP = "/api/pages/acme/notes/issues/4";

// Call issue_four_is before running a verb that resolves the reference. It takes Json rather than
// a string so that a test can hand out a numeric id as well.
class IssueRoutes : public RegistryTest {
protected:
    // acme/notes#4 is the thread with the global id `id`.
    void issue_four_is(const Json& id) { registry.on("GET", LOOKUP, Reply::json(200, {{"discussion", {{"id", id}}}})); }
};

TEST_F(IssueRoutes, ListNeedsNoLookupAndOrdersItsFilters) {
    // The query always puts status before category, whatever the order on the command line, and
    // has no "?" when neither is given.
    const std::vector<RouteCase> cases = {
        {{"issue", "list", "acme/notes"}, "GET", "/api/pages/acme/notes/discussions", std::nullopt},
        {{"issue", "list", "acme/notes", "--category", "general", "--status", "closed"}, "GET",
         "/api/pages/acme/notes/discussions?status=closed&category=general", std::nullopt},
        {{"issue", "list", "acme/notes", "--category", "q-and-a"}, "GET",
         "/api/pages/acme/notes/discussions?category=q-and-a", std::nullopt},
        {{"discussion", "list", "my org/notes", "--status", "open"}, "GET",
         "/api/pages/my%20org/notes/discussions?status=open", std::nullopt},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c, {{"discussions", Json::array()}});
}

std::vector<RouteCase> row_verb_cases() {
    // The id "g/7" is escaped to g%2F7 in paths but appears as g/7 inside JSON bodies. When both
    // flags of a pair are given, --pin beats --unpin and --lock beats --unlock. Triage keys come
    // in a fixed order whatever the order of the options, and repeated labels are kept. Empty and
    // blank bodies are sent as they are. A --page option does not redirect a reference that
    // already names its page. `answer` sends an empty object, whereas std::nullopt means no body
    // at all.
    return {
        {{"issue", "view", "acme/notes#4"}, "GET", "/api/discussions/g%2F7", std::nullopt},
        {{"issue", "answer", "acme/notes#4", "r 1"}, "PUT", "/api/discussions/g%2F7/replies/r%201/answer", "{}"},
        {{"issue", "reopen", "acme/notes#4"}, "PUT", "/api/discussions/g%2F7/triage", R"({"status":"open"})"},
        {{"issue", "close", "acme/notes#4"}, "PUT", "/api/discussions/g%2F7/triage", R"({"status":"closed"})"},
        {{"issue", "triage", "acme/notes#4", "--pin", "--unpin"}, "PUT", "/api/discussions/g%2F7/triage",
         R"({"is_pinned":true})"},
        {{"issue", "triage", "acme/notes#4", "--unlock"}, "PUT", "/api/discussions/g%2F7/triage",
         R"({"is_locked":false})"},
        {{"issue", "triage", "acme/notes#4", "--label", "bug", "--label", "ui", "--label", "bug", "--status", "open",
          "--unpin", "--lock", "--unlock"},
         "PUT", "/api/discussions/g%2F7/triage",
         R"({"status":"open","is_pinned":false,"is_locked":true,"labels":["bug","ui","bug"]})"},
        {{"issue", "subscribe", "acme/notes#4"}, "PUT", "/api/discussions/g%2F7/subscription",
         R"({"state":"subscribed"})"},
        {{"issue", "subscribe", "acme/notes#4", "--default"}, "PUT", "/api/discussions/g%2F7/subscription",
         R"({"state":"default"})"},
        {{"issue", "mute", "acme/notes#4"}, "PUT", "/api/discussions/g%2F7/subscription", R"({"state":"muted"})"},
        {{"issue", "react", "acme/notes#4"}, "POST", "/api/reactions",
         R"({"target_type":"discussion","target_id":"g/7"})"},
        {{"issue", "react", "acme/notes#4", "--note", "thanks!", "--remove"}, "DELETE", "/api/reactions",
         R"({"target_type":"discussion","target_id":"g/7","note":"thanks!"})"},
        {{"issue", "edit-comment", "acme/notes#4", "r#2", "-b", ""}, "PATCH", "/api/discussions/g%2F7/replies/r%232",
         R"({"body":""})"},
        {{"issue", "delete-comment", "acme/notes#4", "r.1"}, "DELETE", "/api/discussions/g%2F7/replies/r.1",
         std::nullopt},
        {{"issue", "delete", "acme/notes#4", "--confirm"}, "DELETE", "/api/discussions/g%2F7", std::nullopt},
        {{"issue", "comment", "acme/notes#4", "-b", "  "}, "POST", "/api/discussions/g%2F7/replies",
         R"({"body":"  "})"},
        {{"issue", "comment", "acme/notes#4", "--body", "yes", "--parent", "r 9", "--page", "other/page"}, "POST",
         "/api/discussions/g%2F7/replies", R"({"body":"yes","parent_reply_id":"r 9"})"},
        {{"issue", "edit", "acme/notes#4", "-b", "new text"}, "PATCH", "/api/discussions/g%2F7",
         R"({"body":"new text"})"},
    };
}

using IssueRowRoutes = GroupsOf<IssueRoutes, RouteCase>;

TEST_P(IssueRowRoutes, EachRowVerbSendsItsRequestToTheResolvedId) {
    // Once is enough for the whole group, because clearing the recorded requests inside the loop
    // leaves registered replies in place.
    issue_four_is("g/7");
    const Json answer = {{"id", "g/7"}, {"ok", true}};
    for (const RouteCase& c : GetParam().cases) {
        SCOPED_TRACE(joined(c.args));
        registry.clear_requests();
        // Registered under the expected method and target, so a verb that goes elsewhere does not
        // get this answer.
        registry.on(c.method, c.target, Reply::json(200, answer));
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json(), (Json{{"status", "ok"}, {"data", answer}}));
        auto requests = registry.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].target, LOOKUP);
        EXPECT_EQ(requests[1].method, c.method);
        EXPECT_EQ(requests[1].target, c.target);
        // The raw text is compared, so key order and spacing count. A row without a body requires
        // an empty one.
        EXPECT_EQ(requests[1].body, c.body.value_or(""));
    }
}

INSTANTIATE_TEST_SUITE_P(IssueRoutes, IssueRowRoutes,
                         ::testing::ValuesIn(grouped(row_verb_cases(), verb_of)),
                         group_name);

TEST_F(IssueRoutes, NumericIdsTravelAsTextInReactions) {
    // The lookup returns the number 42, and the reaction body must carry it as the string "42".
    issue_four_is(42);
    registry.on("POST", "/api/reactions", Reply::json(201, {{"ok", true}}));
    ASSERT_EQ(env.run({"issue", "react", "acme/notes#4"}).status, 0);
    // at(0) throws when no reaction was recorded, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(registry.requests_to("POST", "/api/reactions").at(0).body,
              R"({"target_type":"discussion","target_id":"42"})");
}

// Three verbs are refused by the command itself, each only after its lookup. The delete refusal
// quotes g-7, an id that is known only from the lookup's answer.
TEST_F(IssueRoutes, LocalRefusalsComeAfterTheLookupAndSendNothingElse) {
    issue_four_is("g-7");
    RunResult triage = env.run({"issue", "triage", "acme/notes#4", "--json"});
    EXPECT_EQ(triage.status, 1);
    EXPECT_EQ(triage.out, "");
    EXPECT_EQ(triage.err_json()["data"]["error"],
              "nothing to triage: pass --status, --pin/--unpin, --lock/--unlock, or --label");

    RunResult dots = env.run({"issue", "answer", "acme/notes#4", "..", "--json"});
    EXPECT_EQ(dots.status, 1);
    EXPECT_EQ(dots.err_json()["data"]["error"], R"(invalid reply_id "..": a path segment cannot be "." or "..")");

    RunResult del = env.run({"issue", "delete", "acme/notes#4", "--json"});
    EXPECT_EQ(del.status, 1);
    EXPECT_EQ(del.err_json()["data"]["error"],
              "refusing to delete issue g-7: this removes the issue and all of its replies for everyone. Re-run with "
              "--confirm.");

    auto requests = registry.requests();
    // One lookup for each of the three runs. Nothing was cleared in between, so any write would
    // show up here.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) EXPECT_EQ(request.target, LOOKUP);
}

TEST_F(IssueRoutes, CloseWithACommentRepliesFirstAndPrintsOnlyTheTriage) {
    issue_four_is("g-7");
    registry.on("POST", "/api/discussions/g-7/replies", Reply::json(201, {{"reply", "r-1"}}));
    registry.on("PUT", "/api/discussions/g-7/triage", Reply::json(200, {{"status", "closed"}}));
    RunResult r = env.run({"issue", "close", "acme/notes#4", "-c", "fixed in 1.2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The reply's own answer, r-1, is not printed. The data holds what the triage request returned
    // and nothing else.
    EXPECT_EQ(r.out_json(), (Json{{"status", "ok"}, {"data", {{"status", "closed"}}}}));
    auto requests = registry.requests();
    // Lookup, comment, then the status change. The order matters because a comment that is refused
    // has to leave the issue open.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, R"({"body":"fixed in 1.2"})");
    EXPECT_EQ(requests[2].method, "PUT");
    EXPECT_EQ(requests[2].body, R"({"status":"closed"})");
}

TEST_F(IssueRoutes, CloseStopsWhereItsRequestsAreRefused) {
    issue_four_is("g-7");
    const Json locked = {{"error", "thread is locked"}, {"code", "FORBIDDEN"}};
    registry.on("POST", "/api/discussions/g-7/replies", Reply::json(403, locked));
    expect_refused(env.run({"issue", "close", "acme/notes#4", "-c", "bye", "--json"}), 403, locked);
    // The refused comment ends the run, so the status change is never attempted.
    EXPECT_TRUE(registry.requests_to("PUT", "/api/discussions/g-7/triage").empty());

    // The comment stays posted when the close itself is refused.
    registry.clear_requests();
    registry.on("POST", "/api/discussions/g-7/replies", Reply::json(201, {{"reply", "r-1"}}));
    registry.on("PUT", "/api/discussions/g-7/triage", Reply::json(403, locked));
    expect_refused(env.run({"issue", "close", "acme/notes#4", "-c", "bye", "--json"}), 403, locked);
    // Lookup, comment and the refused status change: the comment had already been accepted and no
    // request is sent to take it back.
    EXPECT_EQ(registry.requests().size(), 3u);
}

// `unavailable` tells the two outcomes apart: true expects exit status 0 with a warning, false an
// ordinary error.
struct SubscriptionAnswer {
    const char* name;
    Reply reply;
    bool unavailable;
};

TEST_F(IssueRoutes, AMissingSubscriptionRouteIsUnavailableNotAnError) {
    issue_four_is("g-7");
    const Json hint_json = hint("warn", "ENDPOINT_NOT_YET_AVAILABLE",
                                "issue subscribe/mute (PUT /api/discussions/:id/subscription) is not live on this "
                                "registry yet",
                                "the verb is wired; retry once the server deploys the subscription endpoint");
    // A 404 counts as a missing route only if its body has no "code" key, which includes empty and
    // non-JSON bodies. The key alone makes it a refusal by the registry, even with a null value,
    // and a 405 is an error even without one.
    const std::vector<SubscriptionAnswer> cases = {
        {"codeless 404", Reply::json(404, {{"error", "Not Found"}}), true},
        {"empty 404", Reply::empty(404), true},
        {"non-JSON 404", Reply::text(404, "<h1>Not Found</h1>", "text/html"), true},
        {"404 with code", Reply::json(404, {{"error", "no such issue"}, {"code", "NOT_FOUND"}}), false},
        {"404 with null code", Reply::json(404, {{"error", "gone"}, {"code", nullptr}}), false},
        {"405", Reply::json(405, {{"error", "method not allowed"}}), false},
    };
    for (const SubscriptionAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        // Registering the same route again replaces the previous row's answer.
        registry.on("PUT", "/api/discussions/g-7/subscription", c.reply);
        RunResult r = env.run({"issue", "mute", "acme/notes#4", "--json"});
        if (c.unavailable) {
            EXPECT_EQ(r.status, 0) << r.err;
            // The data names only the resolved id, since there is no answer worth passing on.
            EXPECT_EQ(r.out_json(), (Json{{"status", "unavailable"},
                                          {"data", {{"id", "g-7"}}},
                                          {"hints", Json::array({hint_json})}}));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err_json()["status"], "error");
        }
    }
    // Repeats the missing route with `subscribe` and without --json: the bare data goes to
    // standard output and the warning to standard error, still with exit status 0.
    registry.on("PUT", "/api/discussions/g-7/subscription", Reply::empty(404));
    RunResult human = env.run({"issue", "subscribe", "acme/notes#4"});
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(Json::parse(human.out), (Json{{"id", "g-7"}}));
    EXPECT_NE(human.err.find("warning [ENDPOINT_NOT_YET_AVAILABLE]"), std::string::npos) << human.err;
}

TEST_F(IssueRoutes, EditSendsTheBodyFileUnchanged) {
    issue_four_is("g-7");
    std::filesystem::path file = env.home() / "body.md";
    {
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // the file closed before the command reads it.
        std::ofstream(file) << "line one\r\nline two\n";
    }
    registry.on("PATCH", "/api/discussions/g-7", Reply::json(200, {{"ok", true}}));
    // The file named, or the pipe on standard input that /dev/stdin names.
    const std::vector<std::pair<std::string, std::string>> named_and_input = {
        {file.string(), ""}, {"/dev/stdin", "line one\r\nline two\n"}};
    for (const auto& [named, input] : named_and_input) {
        SCOPED_TRACE(named);
        registry.clear_requests();
        RunResult r = env.run({"issue", "edit", "acme/notes#4", "--body-file", named}, input);
        ASSERT_EQ(r.status, 0) << r.err;
        auto requests = registry.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The carriage return and the final newline must both survive; neither line ends nor
        // trailing blanks are tidied.
        EXPECT_EQ(requests[1].json(), (Json{{"body", "line one\r\nline two\n"}}));
    }
}

TEST_F(IssueRoutes, UnreadableBodyFilesFailBeforeTheirWrite) {
    issue_four_is("g-7");
    std::filesystem::path bad = env.home() / "latin1.md";
    {
        // 0xE9 followed by a newline is not valid UTF-8, so this file can be opened but not used
        // as text.
        std::ofstream(bad) << "caf\xE9\n";
    }
    std::filesystem::create_directory(env.home() / "dir");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
    // command has to refuse it rather than hang, although it accepts a pipe through /dev/stdin.
    ASSERT_EQ(::mkfifo((env.home() / "pipe").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string path;
        std::size_t requests;  // edit-comment reads its file before the lookup
    };
    // `comment` and `edit` resolve the reference first and so leave one request behind, the
    // lookup. `create` addresses a page and leaves none.
    const std::vector<Case> cases = {
        {{"issue", "comment", "acme/notes#4", "--body-file", bad.string()}, bad.string(), 1},
        {{"issue", "edit", "acme/notes#4", "--body-file", (env.home() / "missing.md").string()},
         (env.home() / "missing.md").string(), 1},
        {{"issue", "edit-comment", "acme/notes#4", "r1", "--body-file", (env.home() / "dir").string()},
         (env.home() / "dir").string(), 0},
        {{"issue", "create", "acme/notes", "--title", "t", "--body-file", bad.string()}, bad.string(), 0},
        {{"issue", "edit-comment", "acme/notes#4", "r1", "--body-file", (env.home() / "pipe").string()},
         (env.home() / "pipe").string(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        registry.clear_requests();
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1);
        std::string error = r.err_json()["data"]["error"];
        // Only the fixed start with the path is compared. The reason after it differs between a
        // missing file, a directory, a pipe and bad text.
        EXPECT_EQ(error.rfind("cannot read --body-file " + c.path + ": ", 0), 0u) << error;
        // At most the lookup was sent, so no write went out with a missing or partial body.
        EXPECT_EQ(registry.requests().size(), c.requests);
    }
}

}  // namespace
}  // namespace orik::test
