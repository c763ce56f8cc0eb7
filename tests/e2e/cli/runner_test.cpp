// The runner the end-to-end tests share.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/cli_runner.hpp"

namespace orik::test {
namespace {

// Many verbs fail before they read standard input; the runner's write to the
// closed pipe must not end the whole test program.
TEST(CliRunner, AChildThatNeverReadsItsInputEndsNormally) {
    CliEnv env;
    RunResult r = env.run_program("/bin/true", {}, std::string(1 << 20, 'x'));
    EXPECT_EQ(r.status, 0);
}

// The shared-machine tests start the binary as another user under a umask
// of their choosing; the program must see exactly those, and stay the
// process the runner started.
TEST(CliRunner, RunsAsTheUserAndUmaskAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    CliEnv env;
    env.run_as(RunAs{THE_USER, THE_USER, {TEAM_GROUP}});
    env.set_umask(002);
    RunResult r = env.run_program("/bin/sh", {"-c", "echo $$ $(id -u) $(id -g) $(id -G) $(umask)"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 2000 2000 2000 3000 0002"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orik::test
