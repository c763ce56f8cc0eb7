// The `pkg` dispatcher: the answer to unknown words and to verbs this build
// does not run yet.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"

namespace orik::test {
namespace {

// Runs the command line with words and settings that stop before a verb does its work, and checks
// the exit status and which stream gets the answer. An unknown verb exits 0 with an "unavailable"
// answer, while a known verb this build lacks exits 1 with an error. In human mode the data goes
// to standard output and the hint to standard error. The registry is there to prove that unknown
// verbs send no request.
TEST(PkgDispatch, AnUnknownWordIsUnavailableNotAnError) {
    FakeRegistry registry;
    CliEnv env;
    env.use_registry(registry.url());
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
    EXPECT_TRUE(registry.requests().empty());
}

// `search` with one query word parses correctly, so this error comes from running the verb. No
// registry is set up for it.
TEST(PkgDispatch, VerbsNotInThisBuildFailNamingTheVerb) {
    CliEnv env;
    RunResult r = env.run({"pkg", "search", "image tools", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err_json()["data"]["error"], "`pkg search` is not available in this build yet");
}

// `list` only reads installed state, yet the configuration is loaded first and text that is not
// JSON ends the run with nothing on standard output.
TEST(PkgDispatch, ABrokenConfigurationStopsEvenLocalVerbs) {
    CliEnv env;
    env.write_config("{not json");
    RunResult r = env.run({"pkg", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace orik::test
