// The `pkg` dispatcher: the answer to unknown words.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

using PkgDispatch = RegistryTest;

// Checks both output modes for a verb the dispatcher does not know. With --json the whole answer,
// hint included, is one document on stdout and stderr stays empty. Without it, stdout carries only
// the data object and the hint moves to stderr, so a script reading stdout still gets plain JSON.
TEST_F(PkgDispatch, AnUnknownWordIsUnavailableNotAnError) {
    RunResult r = env.run({"pkg", "frobnicate", "a", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out_json(),
              (Json{{"status", "unavailable"},
                    {"data", {{"pillar", "pkg"}, {"verb", "frobnicate"}}},
                    {"hints",
                     {{{"level", "warn"},
                       {"code", "PKG_VERB_NOT_YET_IMPLEMENTED"},
                       {"message", "`pkg frobnicate` is not wired up in this build yet"},
                       {"action", "preview the planned pkg verbs"},
                       {"cmd", "orik-wiki pkg --help"}}}}}));
    EXPECT_EQ(r.err, "");

    RunResult human = env.run({"pkg", "instal", "x"});
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(human.out, "{\n  \"pillar\": \"pkg\",\n  \"verb\": \"instal\"\n}\n");
    EXPECT_EQ(human.err,
              "warning [PKG_VERB_NOT_YET_IMPLEMENTED]: `pkg instal` is not wired up in this build yet\n"
              "  -> preview the planned pkg verbs\n"
              "  $ orik-wiki pkg --help\n");
    // This covers both runs above, since the request log is not cleared between them.
    EXPECT_TRUE(registry.requests().empty());
}

// Unparsable configuration fails the command with status 1 and leaves stdout empty, so callers
// never see partial output.
TEST_F(PkgDispatch, ABrokenConfigurationStopsEvenLocalVerbs) {
    env.write_config("{not json");
    RunResult r = env.run({"pkg", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace orik::test
