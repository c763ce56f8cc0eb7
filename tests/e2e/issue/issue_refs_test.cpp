// How `issue` verbs turn a reference into the registry's global id: the
// accepted forms, the refusals and what the lookup answer may look like.
#include <gtest/gtest.h>

#include "support/case_groups.hpp"
#include "support/hint_json.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Follows a reference from the command line to the global id. The command parses the reference
// into a page and a number, asks the registry for that page's issue, takes the id from the answer
// and uses it in the next request. The tests take these steps in turn: accepted forms and the
// lookup path they give, forms refused with a hint before any request, answers with and without a
// usable id, and a lookup the registry refuses. Counting the requests shows how far a run got.
class IssueRefs : public RegistryTest {};

struct Resolves {
    std::vector<std::string> args;  // after "issue"
    std::string lookup;             // raw target of the lookup
};

TEST_F(IssueRefs, AcceptedFormsLookUpThePerPageNumber) {
    // With one argument, surrounding blanks are trimmed and the last "#" splits page from number,
    // so "a#b#3" is issue 3 of page "a#b". The number is sent as typed: "03" keeps its zero. For
    // URLs the host is not looked at, even when empty, and trailing slashes are dropped. With two
    // arguments the first is the page as it stands, so "acme/notes#3" with "5" asks for issue 5 of
    // a page whose name contains "#", and the number may be any text.
    const std::vector<Resolves> cases = {
        {{"view", "acme/notes#3"}, "/api/pages/acme/notes/issues/3"},
        {{"view", "  acme/notes#03\t"}, "/api/pages/acme/notes/issues/03"},
        {{"view", "a#b#3"}, "/api/pages/a%23b/issues/3"},
        {{"view", "notes#3"}, "/api/pages/notes/issues/3"},
        {{"view", "https://wiki.example/acme/notes/issues/7"}, "/api/pages/acme/notes/issues/7"},
        {{"view", "http://wiki.example/acme/notes/issues/7//"}, "/api/pages/acme/notes/issues/7"},
        {{"view", "https:///acme/notes/issues/7"}, "/api/pages/acme/notes/issues/7"},
        {{"view", "acme/notes#3", "5"}, "/api/pages/acme/notes%233/issues/5"},
        {{"view", "acme/notes", "3"}, "/api/pages/acme/notes/issues/3"},
        {{"view", "acme/my notes", "1 2"}, "/api/pages/acme/my%20notes/issues/1%202"},
        {{"answer", "acme/n\xC3\xA9#4", "r1"}, "/api/pages/acme/n%C3%A9/issues/4"},
    };
    for (const Resolves& c : cases) {
        SCOPED_TRACE(joined(c.args));
        registry.clear_requests();
        // Each lookup answers with the same id, so rows differ only in the lookup path. The two
        // replies below serve `view` and `answer`, the verbs used in the table.
        registry.on("GET", c.lookup, Reply::json(200, {{"id", "g-9"}}));
        registry.on("GET", "/api/discussions/g-9", Reply::json(200, {{"title", "t"}}));
        registry.on("PUT", "/api/discussions/g-9/replies/r1/answer", Reply::json(200, {{"ok", true}}));
        std::vector<std::string> args = {"issue"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        auto requests = registry.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, c.lookup);
        // A prefix is enough here, because `view` reads the thread itself and `answer` goes to a
        // path below it.
        EXPECT_EQ(requests[1].path.rfind("/api/discussions/g-9", 0), 0u) << requests[1].target;
    }
}

struct Refused {
    std::string given;
    const char* code;
};

std::vector<Refused> refused_forms() {
    // A lone number gets its own code, also with blanks around it, because it is a plausible
    // mistake that deserves its own advice. The URL rows show how strict that form is: a
    // lower-case scheme, exactly owner, slug, "issues" and number, and no query, fragment, further
    // segment or doubled slash. A URL that fails is not tried again as page#number, as the row
    // ending in "issues/#3" shows.
    return {
        {"42", "BARE_ISSUE_NUMBER"},
        {" 42 ", "BARE_ISSUE_NUMBER"},
        {"", "UNRECOGNIZED_ISSUE_REF"},
        {"#3", "UNRECOGNIZED_ISSUE_REF"},
        {"acme/notes#", "UNRECOGNIZED_ISSUE_REF"},
        {"acme/notes#3a", "UNRECOGNIZED_ISSUE_REF"},
        {"acme/notes", "UNRECOGNIZED_ISSUE_REF"},
        {"HTTPS://wiki.example/acme/notes/issues/7", "UNRECOGNIZED_ISSUE_REF"},
        {"https://wiki.example/acme/notes/issues/7?x=1", "UNRECOGNIZED_ISSUE_REF"},
        {"https://wiki.example/acme/notes/issues/7#c", "UNRECOGNIZED_ISSUE_REF"},
        {"https://wiki.example/acme/notes/issues/7/edit", "UNRECOGNIZED_ISSUE_REF"},
        {"https://wiki.example//acme/notes/issues/7", "UNRECOGNIZED_ISSUE_REF"},
        {"https://wiki.example/acme/notes/pulls/7", "UNRECOGNIZED_ISSUE_REF"},
        {"https://wiki.example", "UNRECOGNIZED_ISSUE_REF"},
        {"https://x/a/b/issues/#3", "UNRECOGNIZED_ISSUE_REF"},
    };
}

using IssueRefusedForms = GroupsOf<IssueRefs, Refused>;

TEST_P(IssueRefusedForms, OtherFormsAreRefusedBeforeAnythingIsSent) {
    for (const Refused& c : GetParam().cases) {
        SCOPED_TRACE("'" + c.given + "'");
        RunResult r = env.run({"issue", "mute", c.given, "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        Json e = r.err_json();
        EXPECT_EQ(e["status"], "error");
        // The argument is reported untrimmed, so " 42 " comes back with its blanks even though
        // they were ignored when the code was chosen.
        EXPECT_EQ(e["data"], (Json{{"given", c.given}}));
        ASSERT_EQ(e["hints"].size(), 1u) << r.err;
        EXPECT_EQ(e["hints"][0]["code"], c.code);
        EXPECT_EQ(e["hints"][0]["level"], "error");
    }
    // Stands after the loop and so covers all runs of the group: not even a lookup was sent.
    EXPECT_TRUE(registry.requests().empty());
}

// Grouping by code gives two tests, one for bare numbers and one for the unrecognized forms.
INSTANTIATE_TEST_SUITE_P(IssueRefs, IssueRefusedForms,
                         ::testing::ValuesIn(grouped(refused_forms(), [](const Refused& c) { return c.code; })),
                         group_name);

TEST_F(IssueRefs, RefusalsQuoteTheArgumentAsTyped) {
    // The blanks show that the argument is copied into both the message and the suggested command
    // as typed, hence "# 42 " at the end of the latter.
    RunResult bare = env.run({"issue", "view", " 42 ", "--json"});
    EXPECT_EQ(bare.err_json()["hints"][0],
              with_cmd(hint("error", "BARE_ISSUE_NUMBER",
                            "' 42 ' is a bare number, and issue numbers are per-page ordinals: the global-id route "
                            "would answer 200 with a DIFFERENT page's thread whenever that id exists, so the CLI "
                            "refuses to guess",
                            "say which page the issue is on (<owner>/<slug>#<number>), or paste the issue URL"),
                       "orik-wiki issue view <owner>/<slug># 42 "));
    // A page without a number gets a ready-made `issue list` command for that page. Passing
    // --confirm makes sure the refusal is about the reference and not about the missing
    // confirmation.
    RunResult page = env.run({"issue", "delete", "acme/notes", "--confirm", "--json"});
    EXPECT_EQ(page.err_json()["hints"][0],
              with_cmd(hint("error", "UNRECOGNIZED_ISSUE_REF", "'acme/notes' is not a recognizable issue reference",
                            "use <owner>/<slug>#<number> or paste the issue URL; for a page's whole list, use issue "
                            "list"),
                       "orik-wiki issue list acme/notes"));
    // Human mode: the hint line names the code, nothing on standard output.
    RunResult human = env.run({"issue", "view", "12"});
    EXPECT_EQ(human.status, 1);
    EXPECT_EQ(human.out, "");
    EXPECT_NE(human.err.find("error [BARE_ISSUE_NUMBER]: '12' is a bare number"), std::string::npos) << human.err;
    EXPECT_TRUE(registry.requests().empty());
}

// `view` decides what a row expects: with a value the verb goes on to that target, without one the
// run must fail with `error`. The default error covers the answers in which no id is found.
struct LookupAnswer {
    const char* name;
    Reply reply;
    std::optional<std::string> view;  // the raw target read next, when the id resolves
    std::string error = "could not resolve acme/notes#3: the page issue lookup returned no id";
};

TEST_F(IssueRefs, TheIdComesFromTheLookupAnswer) {
    // A "discussion" key takes precedence over the outer id even when it is null, so the null row
    // fails instead of falling back to "x". Ids that are not strings are turned into their JSON
    // text: 42 gives "42", and {"k":1} is sent as %7B%22k%22%3A1%7D. A slash inside an id is
    // escaped, unlike the one in a page reference, so that the id remains a single path segment.
    // An id of ".." has nothing to escape and gets its own error.
    const std::vector<LookupAnswer> cases = {
        {"wrapped id wins", Reply::json(200, {{"id", "x"}, {"discussion", {{"id", "d-1"}}}}), "/api/discussions/d-1"},
        {"numeric id", Reply::json(200, {{"id", 42}}), "/api/discussions/42"},
        {"id with slash and hash", Reply::json(200, {{"id", "a/b#c d%"}}), "/api/discussions/a%2Fb%23c%20d%25"},
        {"object id as compact JSON", Reply::json(200, {{"id", {{"k", 1}}}}), "/api/discussions/%7B%22k%22%3A1%7D"},
        {"dot-dot id", Reply::json(200, {{"id", ".."}}), std::nullopt,
         R"(invalid id "..": a path segment cannot be "." or "..")"},
        {"null discussion", Reply::json(200, {{"id", "x"}, {"discussion", nullptr}}), std::nullopt},
        {"discussion without id", Reply::json(200, {{"discussion", {{"number", 3}}}}), std::nullopt},
        {"no id at all", Reply::json(200, {{"number", 3}}), std::nullopt},
        {"array body", Reply::json(200, Json::array({1, 2})), std::nullopt},
        {"not JSON", Reply::text(200, "<html>ok</html>"), std::nullopt},
        {"empty", Reply::empty(200), std::nullopt},
    };
    for (const LookupAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        registry.clear_requests();
        registry.on("GET", "/api/pages/acme/notes/issues/3", c.reply);
        // Registered only for rows that should resolve, under the exact escaped path.
        if (c.view) registry.on("GET", *c.view, Reply::json(200, {{"title", "t"}}));
        RunResult r = env.run({"issue", "view", "acme/notes#3", "--json"});
        auto requests = registry.requests();
        if (c.view) {
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].target, *c.view);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err_json()["data"]["error"], c.error) << r.err;
            // The lookup itself was sent, and nothing followed it.
            EXPECT_EQ(requests.size(), 1u);
        }
    }
}

// Percent-encoding leaves dots alone, and URL handling treats "." and ".." as steps within the
// path, so "acme/.." could end up at another route. The check is made on whole segments and names
// the argument at fault: the reference for a page, the number for the second argument of `view`.
TEST_F(IssueRefs, DotSegmentsAreRefusedBeforeTheyAreSent) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"issue", "view", "acme/..#4"}, R"(invalid reference "acme/..": an owner or slug cannot be "." or "..")"},
        {{"issue", "view", "acme/notes", ".."}, R"(invalid number "..": a path segment cannot be "." or "..")"},
        {{"issue", "list", "../notes"}, R"(invalid reference "../notes": an owner or slug cannot be "." or "..")"},
        {{"issue", "create", ".", "--title", "t"}, R"(invalid reference ".": an owner or slug cannot be "." or "..")"},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(joined(args));
        std::vector<std::string> line = args;
        line.push_back("--json");
        RunResult r = env.run(line);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"], error) << r.err;
    }
    // The lookup must not go out either, since its own path would hold the dots.
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(IssueRefs, ARefusedLookupEndsTheVerb) {
    const Json missing = {{"error", "no issue 9 on acme/notes"}, {"code", "NOT_FOUND"}};
    registry.on("GET", "/api/pages/acme/notes/issues/9", Reply::json(404, missing));
    // The registry's own error is passed on, not the "returned no id" text used for a 200 without
    // an id.
    expect_refused(env.run({"issue", "close", "acme/notes#9", "-c", "bye", "--json"}), 404, missing);
    // One request means that the comment given with -c was not posted either.
    EXPECT_EQ(registry.requests().size(), 1u);
}

}  // namespace
}  // namespace orik::test
