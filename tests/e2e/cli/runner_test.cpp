// The runner the end-to-end tests share.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orik::test
