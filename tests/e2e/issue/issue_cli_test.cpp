// The `issue` command line: what it refuses before anything is sent, and the
// hidden second name of the group.
#include <gtest/gtest.h>

#include "support/case_groups.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Runs command lines that the parser must refuse with a usage error, then checks that `discussion`
// behaves exactly like `issue`. The table is written once without the group word; usage_groups()
// sorts it by verb and repeats it for both words, and each resulting group becomes one
// parameterised test. The remaining tests look at a request body and at the help text.
class IssueCli : public RegistryTest {};

struct Usage {
    std::vector<std::string> args;  // after the group word
    std::string message;            // part of the usage error
};

std::vector<Usage> issue_usage_cases() {
    const std::string both = "cannot be used with";
    // Some rows fix less obvious rules. An empty --body still counts as given and clashes with
    // --body-file. --image takes one value, so "b.png" is a stray argument. Category and status
    // values are case-sensitive, verbs cannot be shortened, and an image or file does not replace
    // the required body of a comment. The last three rows hold bytes that are not valid UTF-8; a
    // hex escape swallows all hex digits after it, so watch the character that follows when adding
    // one.
    return {
        {{"create", "acme/notes"}, "title"},
        {{"create", "--title", "t"}, "reference"},
        {{"create", "acme/notes", "--title", "t", "-b", "x", "--body-file", "f"}, both},
        {{"create", "acme/notes", "--title", "t", "--body-file", "f", "--body", ""}, both},
        {{"create", "acme/notes", "--title", "t", "--title", "u"}, "multiple"},
        {{"create", "acme/notes", "--title", "t", "--category", "question"}, "bug-report, feature-request, q-and-a, general, show-and-tell"},
        {{"create", "acme/notes", "--title", "t", "--category", "Q-AND-A"}, "Q-AND-A"},
        {{"create", "acme/notes", "--title", "t", "--image", "a.png", "b.png"}, "b.png"},
        {{"list", "acme/notes", "--status", "merged"}, "open, closed"},
        {{"list", "acme/notes", "--category", "bug"}, "bug"},
        {{"list"}, "reference"},
        {{"view"}, "id"},
        {{"view", "a/b#1", "2", "3"}, "3"},
        {{"view", "a/b", "--number", "3"}, "--number"},
        {{"comment", "a/b#1"}, "--body <BODY>"},
        {{"comment", "a/b#1", "--image", "a.png"}, "--body <BODY>"},
        {{"comment", "a/b#1", "--file", "log.txt"}, "--body <BODY>"},
        {{"comment", "a/b#1", "-b", "x", "--body-file", "f"}, both},
        {{"edit", "a/b#1"}, "--body <BODY>"},
        {{"edit", "a/b#1", "--page", "a/b"}, "--body <BODY>"},
        {{"edit", "a/b#1", "-b", "x", "--body-file", "f"}, both},
        {{"edit-comment", "a/b#1", "r1"}, "--body <BODY>"},
        {{"edit-comment", "a/b#1", "r1", "-b", "x", "--body-file", "f"}, both},
        {{"edit-comment", "a/b#1", "-b", "x"}, "reply_id"},
        {{"answer", "a/b#1"}, "reply_id"},
        {{"delete-comment", "a/b#1"}, "reply_id"},
        {{"triage", "a/b#1", "--labels", "x"}, "--labels"},
        {{"triage", "a/b#1", "--pin", "--pin"}, "multiple"},
        {{"triage", "a/b#1", "--status", "Open"}, "Open"},
        {{"react", "a/b#1", "--note"}, "--note"},
        {{"close", "a/b#1", "-c", "x", "--comment", "y"}, "multiple"},
        {{"subscribe", "a/b#1", "--default", "--default"}, "multiple"},
        {{"subscr", "a/b#1"}, "subscr"},
        {{"mute", "a/b\xFF#1"}, "UTF-8"},
        {{"create", "acme/notes", "--title", "caf\xE9"}, "UTF-8"},
        {{"triage", "a/b#1", "--label", "ok", "--label", "\xC3"}, "UTF-8"},
    };
}

// The lines verb by verb, under both names of the group.
std::vector<CaseGroup<Usage>> usage_groups() {
    std::vector<CaseGroup<Usage>> out;
    for (const std::string word : {"issue", "discussion"})
        for (CaseGroup<Usage> group : grouped(issue_usage_cases(), [](const Usage& c) { return c.args[0]; })) {
            // The prefix keeps the two words' groups apart: "create" becomes "issue_create" and
            // "discussion_create".
            group.name = word + "_" + group.name;
            for (Usage& c : group.cases) c.args.insert(c.args.begin(), word);
            out.push_back(std::move(group));
        }
    return out;
}

using IssueUsage = GroupsOf<IssueCli, Usage>;

TEST_P(IssueUsage, ExitsTwoAndSendsNothing) {
    for (const Usage& c : GetParam().cases) expect_usage_error(c.args, c.message);
}

INSTANTIATE_TEST_SUITE_P(IssueCli, IssueUsage, ::testing::ValuesIn(usage_groups()), group_name);

TEST_F(IssueCli, TheHiddenNameRunsTheSameVerbs) {
    registry.on("GET", "/api/pages/acme/notes/issues/2", Reply::json(200, {{"id", "g-2"}}));
    registry.on("PUT", "/api/discussions/g-2/triage", Reply::json(200, {{"ok", true}}));
    // The labels are split by --json on purpose: repeated --label options are collected in order
    // wherever they stand, giving ["x","y"].
    for (const char* word : {"issue", "discussion"})
        EXPECT_EQ(env.run({word, "triage", "acme/notes#2", "--label", "x", "--json", "--label", "y"}).status, 0);
    // Only the PUTs are counted, one for each word; the lookups that precede them are left out.
    auto requests = registry.requests_to("PUT", "/api/discussions/g-2/triage");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"labels":["x","y"]})");
    EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST_F(IssueCli, HelpNamesTheCategoriesInOrder) {
    RunResult create = env.run({"issue", "create", "--help"});
    EXPECT_EQ(create.status, 0);
    // The order is part of the check, and it is the same list that a wrong --category gets in its
    // usage error.
    EXPECT_NE(create.out.find("[possible values: bug-report, feature-request, q-and-a, general, show-and-tell]"),
              std::string::npos)
        << create.out;
}

}  // namespace
}  // namespace orik::test
