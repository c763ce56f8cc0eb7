// An install refused by a prefix another user made says where, whose it
// is and what to do: a prefix outside the home that `sudo` made root's (one
// in the home is the user's, as every directory root makes there), and a
// team prefix a team mate made under a umask that shuts the group out. Root
// plays both people (through setpriv), so these run as root only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/pkg/installed_fixture.hpp"
#include "support/advised_command.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_owner.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class PrefixRefusal : public PackagesTest {
protected:
    TempDir outside;  // a place outside the home the user may pass through

    void SetUp() override {
        PackagesTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
        pkgs.serve_key();
        fs::permissions(outside.path(), fs::perms(0755));
    }

    // The prefix in the home, or outside it.
    void use_prefix(bool in_home) {
        prefix = in_home ? use_install_prefix(env) : use_install_prefix(env, outside / "modules");
    }

    // The first install, as the one `lay` names (root: nullopt) under umask
    // 022, and `then` after it; then the user's install of another package,
    // which must fail (after its download, where `downloads`).
    RunResult second_install(const std::function<std::optional<RunAs>()>& lay, const std::function<void()>& then,
                             bool downloads) {
        env.set_umask(022);
        env.run_as(lay());
        TestPackage tool;
        pkgs.resolve_with(Json::array({pkgs.publish(tool)}));
        RunResult made = env.run({"pkg", "install", "acme/tool"});
        EXPECT_EQ(made.status, 0) << made.err;
        then();
        TestPackage other;
        other.slug = "other";
        pkgs.resolve_with(Json::array({downloads ? pkgs.publish(other) : pkgs.sign(other)}));
        env.run_as(RunAs{THE_USER, THE_USER, {TEAM_GROUP}});
        return env.run({"pkg", "install", "acme/other", "--json"});
    }
};

TEST_F(PrefixRefusal, AnInstallRefusedByThePrefixSaysWhoseItIsAndWhatToDo) {
    auto team_prefix = [&] {
        fs::permissions(env.home(), fs::perms::all);
        fs::create_directories(prefix);
        EXPECT_EQ(::chown(prefix.c_str(), TEAM_MATE, TEAM_GROUP), 0);
        fs::permissions(prefix, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                    fs::perms::others_exec | fs::perms::set_gid);
        return RunAs{TEAM_MATE, TEAM_MATE, {TEAM_GROUP}};
    };
    const std::string closed_to_group =
        "belongs to uid 2001 and is closed to its group, which you are in: ask them to open it with `chmod -R g+w "
        "{p}` and to work there under umask 002";
    struct Case {
        const char* what;
        std::function<std::optional<RunAs>()> lay;  // who makes the prefix
        std::function<void()> then;                 // what is changed after their install
        std::string step;                           // the install's step refused
        std::string refused;                        // below the prefix
        std::string advice;                         // {p}: the prefix
        bool in_home = true;                        // the prefix
        // What the lock's warning names: the lock file, or the prefix where
        // the user may not write in it (the file could not be replaced).
        bool lock_named = true;
    };
    const std::vector<Case> cases = {
        {"an install with sudo made it root's, outside the home",
         [&] {
             EXPECT_EQ(::chown(env.home().c_str(), THE_USER, THE_USER), 0);
             return std::nullopt;
         },
         [] {}, "saving the tarball", ".cache",
         "belongs to root: make it yours with `sudo chown -R 2000 {p}`, or run this as root", false, false},
        {"a team mate made it under umask 022", team_prefix, [] {}, "saving the tarball", ".cache", closed_to_group},
        {"a team mate opened only the cache to the group", team_prefix,
         [&] { fs::permissions(prefix / ".cache", fs::perms::group_write, fs::perm_options::add); }, "unpacking",
         "acme", closed_to_group},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.run_as(std::nullopt);
        use_prefix(c.in_home);
        fs::remove_all(prefix);
        RunResult r = second_install(c.lay, c.then, c.step != "saving the tarball");
        std::string advice = c.advice;
        advice.replace(advice.find("{p}"), 3, prefix.string());
        EXPECT_EQ(r.status, 1);
        const fs::path lock = prefix / ".install.lock";
        EXPECT_NE(r.err.find("warning: could not open the install lock (" + lock.string() +
                             "): Permission denied (os error 13). Continuing without it; concurrent installs may "
                             "interleave. " +
                             (c.lock_named ? lock : prefix).string() + " " + advice + ".\n"),
                  std::string::npos)
            << r.err;
        const fs::path refused = prefix / c.refused;
        const std::string error = r.err.substr(r.err.find('{'));
        EXPECT_EQ(Json::parse(error)["data"]["error"], "acme/other@1.0.0: " + c.step + ": " + refused.string() +
                                                          ": Permission denied (os error 13); " + refused.string() +
                                                          " " + advice)
            << r.err;
        EXPECT_FALSE(fs::exists(prefix / "acme" / "other"));
    }
}

// `pkg link` in a prefix where root installed with HOME kept (or one root
// made outside the home): the refusal says which directory refused, whose
// it is and what to do, and doing that lets the link through. A prefix the
// user may not write in is refused before anything changes, since the
// installed state there could not record the link.
TEST_F(PrefixRefusal, ALinkRefusedByThePrefixSaysWhoseItIsAndWhatToDo) {
    ASSERT_EQ(::chown(env.home().c_str(), THE_USER, THE_USER), 0);
    const fs::path checkout = env.home() / "checkout";
    fs::create_directories(checkout);
    ASSERT_EQ(::chown(checkout.c_str(), THE_USER, THE_USER), 0);
    const RunAs user{THE_USER, THE_USER, {}};
    auto install = [&](const std::optional<RunAs>& who, const std::string& slug) {
        TestPackage p;
        p.slug = slug;
        pkgs.resolve_with(Json::array({pkgs.publish(p)}));
        env.run_as(who);
        RunResult r = env.run({"pkg", "install", "acme/" + slug});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    struct Case {
        const char* what;
        bool in_home;       // the prefix
        bool users_prefix;  // the user made the prefix with an install of their own
        fs::path refused;   // below the prefix: the directory the refusal names (empty: the prefix)
        fs::path advised;   // below the prefix (empty: the prefix): what the advice hands back
    };
    const std::vector<Case> cases = {
        {"root made the prefix, outside the home", false, false, "", ""},
        {"root made the prefix in the home, which is the user's", true, false, "acme/tool", "acme/tool"},
        {"root installed into the user's prefix", true, true, "acme/tool", "acme/tool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_prefix(c.in_home);
        const fs::path module = prefix / "acme" / "tool";
        fs::remove_all(prefix);
        if (c.users_prefix) install(user, "other");
        install(std::nullopt, "tool");
        env.run_as(user);
        RunResult r = env.run({"pkg", "link", "acme/tool", "--path", checkout.string(), "--json"});
        EXPECT_EQ(r.status, 1);
        const std::string error = Json::parse(r.err.substr(r.err.find('{')))["data"]["error"];
        const std::string refusal = " belongs to root: make it yours with `sudo chown -R 2000 " +
                                    (c.advised.empty() ? prefix : prefix / c.advised).string() +
                                    "`, or run this as root";
        EXPECT_EQ(error, c.refused.empty() ? "cannot link acme/tool: " + prefix.string() + refusal
                                           : "symlinking " + module.string() + " -> " + checkout.string() +
                                                 ": Permission denied (os error 13); " +
                                                 (prefix / c.refused).string() + refusal)
            << r.err;

        ASSERT_EQ(run_advised(env, r, user), 0);
        r = env.run({"pkg", "link", "acme/tool", "--path", checkout.string(), "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::read_symlink(module), checkout);
    }
}

// However many directories of the prefix and the skills directory another
// user's runs made, the one command a refusal advises covers all that
// stands in the user's way: followed as printed (by root, or by the team
// mate it asks), the user's install goes through the first time.
TEST_F(PrefixRefusal, OneRoundOfAdviceLetsTheInstallThrough) {
    const RunAs user{THE_USER, THE_USER, {TEAM_GROUP}};
    const RunAs mate{TEAM_MATE, TEAM_MATE, {TEAM_GROUP}};
    TempDir mate_home;
    ASSERT_TRUE(give_tree(mate_home.path(), TEAM_MATE, TEAM_MATE));
    struct Case {
        const char* what;
        std::optional<RunAs> installer;  // who made the prefix with an install of theirs
        std::optional<RunAs> follower;   // who follows the advice where it is not sudo's
        bool team;                       // a team prefix, else root's outside the home
        bool made_empty = false;         // root made the prefix's cache and ~/.claude, and installed nothing
    };
    const std::vector<Case> cases = {
        {"root made the prefix outside the home, and earlier made the skills directory", std::nullopt, user, false},
        {"a team mate made the team prefix under umask 022", mate, mate, true},
        {"root made an empty prefix's cache and ~/.claude, where no skills directory is yet", std::nullopt, user,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.run_as(std::nullopt);
        use_prefix(c.team);
        fs::remove_all(prefix);
        fs::remove_all(env.home() / ".claude");
        EXPECT_EQ(::chown(env.home().c_str(), THE_USER, THE_USER), 0);
        if (c.team) {
            fs::permissions(env.home(), fs::perms::all);
            fs::create_directories(prefix);
            EXPECT_EQ(::chown(prefix.c_str(), TEAM_MATE, TEAM_GROUP), 0);
            fs::permissions(prefix, fs::perms(02775));
        }
        TestPackage tool;
        tool.files["skills/helper/SKILL.md"] = "helps\n";
        pkgs.resolve_with(Json::array({pkgs.publish(tool)}));
        env.set_umask(022);
        env.run_as(c.installer);
        // A team mate works in a home of their own.
        if (c.team) env.set("HOME", mate_home.path().string());
        if (c.made_empty) {
            fs::create_directories(prefix / ".cache");
            fs::create_directories(env.home() / ".claude");
        } else {
            RunResult made = env.run({"pkg", "install", "acme/tool"});
            ASSERT_EQ(made.status, 0) << made.err;
        }
        env.set("HOME", env.home().string());
        // As root's runs of earlier versions, or its other tools with HOME
        // kept, left the skills directory.
        if (!c.team) {
            ASSERT_TRUE(give_tree(env.home() / ".claude", 0, 0));
        }
        TestPackage other;
        other.slug = "other";
        other.files["skills/other/SKILL.md"] = "helps too\n";
        pkgs.resolve_with(Json::array({pkgs.publish(other)}));
        auto install = [&] {
            env.run_as(user);
            RunResult r = env.run({"pkg", "install", "acme/other", "--json"});
            env.run_as(std::nullopt);
            return r;
        };
        EXPECT_EQ(rounds_until_it_works(env, install, c.follower), 1);
    }
}

}  // namespace
}  // namespace orik::test
