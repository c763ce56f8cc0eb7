// Root standing in for `sudo` with HOME kept, in the home of the user: what
// it rewrites of their configuration stays theirs, so their own runs go on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/install_prefix.hpp"
#include "support/registry_test.hpp"
#include "support/tree_owner.hpp"

namespace orik::test {
namespace {

class SudoHomeKept : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        use_install_prefix(env);
        ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));
    }
    RunResult run_as_user(const std::vector<std::string>& args) {
        env.run_as(RunAs{THE_USER, THE_USER, {}});
        RunResult r = env.run(args);
        env.run_as(std::nullopt);
        return r;
    }
};

TEST_F(SudoHomeKept, RootRewritingTheConfigurationLeavesItTheUsers) {
    RunResult set = run_as_user({"config", "set-registry", registry.url()});
    ASSERT_EQ(set.status, 0) << set.err;

    RunResult root = env.run({"config", "set-insecure", "false", "--json"});
    ASSERT_EQ(root.status, 0) << root.err;
    struct stat st {};
    ASSERT_EQ(::lstat(env.config_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, THE_USER);
    EXPECT_EQ(st.st_gid, THE_USER);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the file holds a token";

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"pkg", "list", "--json"}, {"auth", "logout", "--json"}, {"auth", "token", "--set", "tok", "--json"}}) {
        RunResult r = run_as_user(args);
        EXPECT_EQ(r.status, 0) << joined(args) << "\n" << r.err;
    }
    Json file = parse_or_discarded(env.read_config());
    EXPECT_EQ(file["registry_url"], registry.url());
    EXPECT_EQ(file["insecure"], false);
    EXPECT_EQ(file["api_token"], "tok");
}

}  // namespace
}  // namespace orik::test
