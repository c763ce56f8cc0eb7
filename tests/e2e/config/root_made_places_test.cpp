// The user's configuration after root, standing in for `sudo` with HOME
// kept, made part of its place: a failure on the file, its directory or the
// one above names the place, says it is root's and what to do.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/advised_command.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_owner.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class RootMadePlaces : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        env.run_as(RunAs{THE_USER, THE_USER, {}});
    }
    // Everything in the home the user's but `place`, root's with the bits
    // `mode`.
    void root_made(const fs::path& place, unsigned mode) const {
        ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));
        ASSERT_EQ(::chown(place.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(place.c_str(), mode), 0);
    }
};

// Whose the place is and what to do, said after the failure it explains
// (in the error, or in a warning); the command that gives it back is the
// hint's.
void expect_said(const RunResult& r, const std::string& start, const fs::path& place, bool warned = false) {
    const std::string text = warned ? r.err : error_envelope(r)["data"].value("error", "");
    EXPECT_TRUE(text.starts_with(start)) << text;
    EXPECT_NE(text.find(place.string() + " belongs to root: make it yours"), std::string::npos) << text;
    const std::string command = advised_command(r).value_or("");
    EXPECT_TRUE(command.starts_with("sudo chown")) << r.err;
    EXPECT_NE(command.find(" 2000 "), std::string::npos) << "the user to give it to: " << r.err;
}

TEST_F(RootMadePlaces, EachFailureNamesThePlaceAndItsOwner) {
    const fs::path file = env.config_path();
    const fs::path dir = file.parent_path();
    const fs::path above = dir.parent_path();
    struct Case {
        const char* what;
        fs::path made;      // what root made, root's with `mode`
        unsigned mode;
        std::vector<std::string> args;
        std::string start;  // the failure as it was said before
    };
    const std::vector<Case> cases = {
        {"a file root wrote, read", file, 0600, {"config", "show"},
         "Failed to read config at " + file.string() + ": Permission denied (os error 13)"},
        {"a directory root made, written in", dir, 0755, {"config", "set-token", "t"},
         "writing " + file.string() + ": Permission denied (os error 13)"},
        {"a directory root made above it, made in", above, 0755, {"config", "set-token", "t"},
         "creating " + dir.string() + ": Permission denied (os error 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(above);
        if (c.made == file) env.write_config("{}");
        fs::create_directories(c.made == file ? dir : c.made);
        root_made(c.made, c.mode);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        expect_said(r, c.start, c.made);
    }
}

// A directory on the way that the user may not look into: the configuration
// is passed over for the defaults, as a missing one is, but not silently.
TEST_F(RootMadePlaces, ADirectoryTheUserMayNotSearchIsSaid) {
    const fs::path above = env.config_path().parent_path().parent_path();
    fs::create_directories(above / "orik-wiki");
    root_made(above, 0700);
    RunResult r = env.run({"config", "show", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"]["token_source"], "none");
    expect_said(
        r,
        "warning: the configuration is not read: " + env.config_path().string() + ": Permission denied (os error 13)",
        above, true);
}

// A home the user may not write in (a container's bind mount of another
// uid's, or one that is missing in root's directory): the refusal never
// advises handing the home, or what holds it, over to the user, which
// would take it, and every home beside it, from its owner; it says to run
// as the owner or to use a home of one's own, and the latter works.
TEST_F(RootMadePlaces, AHomeIsNeverAdvisedAway) {
    TempDir mine;
    ASSERT_TRUE(give_tree(mine.path(), THE_USER, THE_USER));
    env.unset("XDG_CONFIG_HOME");
    struct Case {
        const char* what;
        unsigned owner;
        const char* home;  // below the place the owner has
        std::string whose;
    };
    const std::vector<Case> cases = {
        {"a container's home, another uid's", MOUNT_OWNER, ".", user_name(MOUNT_OWNER) + ": run this as that user"},
        {"a missing home in root's directory", 0, "gone", "root: run this as root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        ASSERT_TRUE(give_tree(place.path(), c.owner, c.owner));
        fs::permissions(place.path(), fs::perms(0755));
        const fs::path home = (place / c.home).lexically_normal();
        env.set("HOME", home.string());
        RunResult r = env.run({"config", "set-token", "t", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err_json()["data"]["error"], "creating " + (home / ".config" / "orik-wiki").string() +
                                                     ": Permission denied (os error 13); " + place.path().string() +
                                                     " belongs to " + c.whose +
                                                     ", or set HOME to a home of yours (as sudo -H does)");
        EXPECT_EQ(advised_command(r), std::nullopt) << r.err;
        env.set("HOME", mine.path().string());
        r = env.run({"config", "set-token", "t", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
}  // namespace orik::test
