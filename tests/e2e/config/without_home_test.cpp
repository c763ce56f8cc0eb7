// Without HOME, and with no account to name a home (a container started
// with a bare uid), the places under the home have none: each verb that
// needs one says what to set, and setting it lets the verb through. Root
// only: uid 2000 has no account here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_owner.hpp"

namespace orik::test {
namespace {

TEST(WithoutAHome, EachVerbSaysWhatToSet) {
    if (::geteuid() != 0) GTEST_SKIP() << "a user without an account is played by root";
    CliEnv env;
    TempDir mine;
    ASSERT_TRUE(give_tree(mine.path(), THE_USER, THE_USER));
    env.set_cwd(mine.path());
    env.unset("HOME");
    env.unset("XDG_CONFIG_HOME");
    env.run_as(RunAs{THE_USER, THE_USER, {}});
    struct Case {
        std::vector<std::string> args;
        std::string error;
        const char* set;  // the variable that lets it through
    };
    const std::vector<Case> cases = {
        {{"config", "set-insecure", "true"},
         "Could not determine config directory: no home directory; set HOME, or XDG_CONFIG_HOME to an absolute path",
         "XDG_CONFIG_HOME"},
        {{"skills", "remove"}, "Could not determine home directory; set HOME", "HOME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"], c.error) << r.err;
        env.set(c.set, (mine / c.set).string());
        r = env.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        env.unset(c.set);
    }
}

}  // namespace
}  // namespace orik::test
