// The verbs of the small page groups against a registry that cannot be
// reached: the client's error, printed once by the top level, exit status 1.
#include <gtest/gtest.h>

#include "support/case_groups.hpp"
#include "support/cli_runner.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

using Line = std::vector<std::string>;

// Lists command lines that are complete as far as the parser is concerned, so that each one gets
// as far as its request. The first word of a line is the key by which the lines are grouped into
// test instances, so a line must not be empty. `--json` is left out here because the test appends
// it to each line.
std::vector<Line> lines() {
    return {
        {"secret", "set", "alice/notes", "K"},
        {"secret", "list", "alice/notes"},
        {"secret", "rm", "alice/notes", "K"},
        {"shortcut", "claim", "kb", "alice/notes"},
        {"shortcut", "resolve", "kb"},
        {"shortcut", "list"},
        {"shortcut", "release", "kb"},
        {"breadcrumb", "list", "alice/notes"},
        {"breadcrumb", "post", "alice/notes", "--label", "x"},
        {"breadcrumb", "approve", "b1"},
        {"breadcrumb", "follow", "b1", "--remove"},
        {"family", "show", "alice/notes"},
        {"family", "remove-child", "alice/notes", "bob/one"},
        {"notifications"},
        {"notifications", "--clear"},
        {"notifications", "list", "--unread"},
        {"notifications", "read", "--all"},
        {"notifications", "feed-url"},
        {"watch", "alice/notes"},
        {"watch", "alice/notes", "--all"},
        {"issue", "list", "alice/notes"},
        {"issue", "close", "alice/notes#1", "-c", "bye"},
        {"issue", "subscribe", "https://wiki.example/alice/notes/issues/1"},
        {"pr", "view", "p1"},
        {"pr", "merge", "p1"},
        {"pr", "diff", "p1"},
    };
}

using UnreachableRegistry = GroupsOf<::testing::Test, Line>;

TEST_P(UnreachableRegistry, EveryVerbFailsWithTheNetworkError) {
    CliEnv env;
    // Port 1 on the loopback address normally has no listener, so the connection is refused at
    // once and nothing leaves the machine.
    env.use_registry("http://127.0.0.1:1");
    // Standard input holds a secret value: it must not surface in the error.
    const std::string secret = "very-private-value";
    // Taken by value: the cases are const, and each line gets `--json` appended.
    for (Line args : GetParam().cases) {
        args.push_back("--json");
        RunResult r = env.run(args, secret + "\n");
        EXPECT_EQ(r.status, 1) << joined(args);
        // Even with `--json` the error envelope goes to standard error, and standard output stays
        // empty.
        EXPECT_EQ(r.out, "") << joined(args);
        Json e = r.err_json();
        EXPECT_EQ(e["status"], "error") << joined(args) << r.err;
        EXPECT_TRUE(e["data"]["error"].is_string()) << r.err;
        // The hint code is what tells a network failure from any other error with exit status 1.
        EXPECT_EQ(e["hints"][0]["code"], "NETWORK") << joined(args) << r.err;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
}

// The key is the verb group, so the three "secret" lines fall under one key and run in one
// instance.
INSTANTIATE_TEST_SUITE_P(Verbs, UnreachableRegistry,
                         ::testing::ValuesIn(grouped(lines(), [](const Line& line) { return line[0]; })), group_name);

}  // namespace
}  // namespace orik::test
