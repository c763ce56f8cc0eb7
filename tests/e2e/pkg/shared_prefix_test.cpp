// Prefixes users share on purpose: a team's set-group-ID directory, an
// owner's directory under the sticky bit, and a umask that opens every
// directory to a group of the user's alone. Root only: root starts the
// binary as the team's users, and stands in for sudo itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "support/advised_command.hpp"
#include "support/held_program.hpp"
#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/shared_groups.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_owner.hpp"
#include "support/written_file.hpp"
#include "util/utf8.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class SharedPrefix : public RegistryTest {
protected:
    PackageFixture pkgs{registry};
    TempDir place;
    fs::path prefix;

    void SetUp() override {
        RegistryTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "the users of a shared machine are played by root";
        // The other users pass through to the prefix, and to the home the
        // runs share.
        for (const fs::path& dir : {place.path(), env.home()})
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        prefix = use_install_prefix(env, place / "prefix");
        pkgs.serve_key();
    }

    fs::path module() const { return prefix / "acme" / "tool"; }
    std::string module_holds() const { return try_read_file(module() / "README.md").value_or("<none>"); }

    // acme/tool at `version`, as the registry's only answer from now on.
    void serve(const std::string& version, Json scripts = nullptr) {
        TestPackage p;
        p.version = version;
        p.files = {{"README.md", "# tool " + version + "\n"}, {"install.sh", "echo ran > ran.txt\n"}};
        p.scripts = std::move(scripts);
        pkgs.resolve_with(Json::array({pkgs.publish(p)}));
    }

    // The hint of the sweep's skipped package, from a run in JSON mode.
    static Json skipped_hint(const RunResult& r) {
        const Json out = r.out_json();
        for (const Json& hint : out["hints"])
            if (hint["code"] == "SCRIPT_FAILED") return hint;
        return nullptr;
    }
};

// A team's prefix: root's, the team's group, set-group-ID, and every run
// under umask 002. What the user installs is the team's, so a team mate's
// update of it goes through.
TEST_F(SharedPrefix, ATeamPrefixKeepsItsGroupSoATeamMateCanUpdate) {
    fs::create_directories(prefix);
    ASSERT_EQ(::chown(prefix.c_str(), 0, TEAM_GROUP), 0);
    ASSERT_EQ(::chmod(prefix.c_str(), 02775), 0);
    env.set_umask(002);
    // Packed as the team packs, under umask 002: the package's directories
    // are open to the group, so that a team mate may replace them.
    const mode_t umask_before = ::umask(002);
    serve("1.0.0");
    env.run_as(RunAs{THE_USER, THE_USER, {TEAM_GROUP}});
    RunResult install = env.run({"pkg", "install", "acme/tool", "--json"});
    ASSERT_EQ(install.status, 0) << install.err;
    for (const fs::path& dir : {prefix / "acme", module()}) {
        struct stat st{};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_gid, TEAM_GROUP) << dir;
        EXPECT_EQ(st.st_mode & 07777, 02775u) << dir;
    }

    serve("1.1.0");
    ::umask(umask_before);
    env.run_as(RunAs{TEAM_MATE, TEAM_MATE, {TEAM_GROUP}});
    RunResult update = env.run({"pkg", "update", "--json"});
    ASSERT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(skipped_hint(update), nullptr) << update.out;
    EXPECT_EQ(module_holds(), "# tool 1.1.0\n");
    EXPECT_EQ(installed_state(prefix)["acme/tool"]["version"], "1.1.0");
    EXPECT_EQ(names_in(prefix / "acme"), std::vector<std::string>{"tool"}) << "the team mate's stage is gone";
}

// A package an update skips is told with the step that failed, where and
// why, not as a script's failure when no script ran; whose the place that
// refused is and what to do, which the message has no room for, is the
// action.
TEST_F(SharedPrefix, ASweepNamesTheStepItSkippedAPackageAt) {
    fs::create_directories(prefix);
    ASSERT_EQ(::chown(prefix.c_str(), THE_USER, THE_USER), 0);
    env.run_as(RunAs{THE_USER, THE_USER, {}});
    serve("1.0.0");
    ASSERT_EQ(env.run({"pkg", "install", "acme/tool"}).status, 0);

    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> restore;
        std::string message;
        std::string to_do;  // empty: nothing the run could tell
    };
    const fs::path cache = prefix / ".cache";
    const std::string tarball = (cache / "acme__tool-1.1.0.tgz").string();
    auto shut = [](const fs::path& dir) { return dir.string() + " is yours but closed to writing: open it"; };
    const std::vector<Case> cases = {
        // Moving a directory to another parent needs write on the directory itself.
        {"the module directory shut",
         [&] {
             serve("1.1.0");
             fs::permissions(module(), fs::perms::owner_read | fs::perms::owner_exec);
         },
         [&] { fs::permissions(module(), fs::perms::owner_all); },
         // The hint quotes the failure's first 120 characters.
         fmt::format("acme/tool: placing {} failed -- skipped ({})", module().string(),
                     utf8_truncate(fmt::format("failed to install acme/tool@1.1.0: {}: Permission denied (os error 13)",
                                               module().string()),
                                   120)),
         shut(module())},
        {"the cache shut",
         [&] {
             serve("1.1.0");
             fs::permissions(cache, fs::perms::owner_read | fs::perms::owner_exec);
         },
         [&] { fs::permissions(cache, fs::perms::owner_all); },
         fmt::format("acme/tool: downloading it to {} failed -- skipped ({})", tarball,
                     utf8_truncate(cache.string() + ": Permission denied (os error 13)", 120)),
         shut(cache)},
        {"the download refused",
         [&] {
             serve("1.1.0");
             registry.on("GET", "/tarballs/acme/tool-1.1.0.tgz", Reply::json(500, {{"error", "boom"}}));
         },
         [] {},
         fmt::format("acme/tool: downloading it to {} failed -- skipped (download failed for acme/tool@1.1.0: "
                     "HTTP 500)",
                     tarball),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        RunResult r = env.run({"pkg", "update", "--json"});
        c.restore();
        ASSERT_EQ(r.status, 0) << r.err;
        Json hint = skipped_hint(r);
        ASSERT_TRUE(hint.is_object()) << r.out;
        EXPECT_EQ(hint["message"], c.message);
        EXPECT_EQ(hint["action"], c.to_do.empty() ? "skipped; the rest of the update continued -- mend what stopped "
                                                    "that step, then re-run its install"
                                                  : "skipped; the rest of the update continued -- " + c.to_do +
                                                        "; then re-run its install");
        EXPECT_EQ(module_holds(), "# tool 1.0.0\n");
    }
}

// Another user's link at an owner's directory of the prefix (laid in a
// prefix open to all, or the user's own met by root's run with HOME kept)
// or at its cache is not gone through, nor ever to be adopted: the install
// is refused before anything is made, naming the link and its owner. A
// team mate's link under the sticky bit is theirs to remove; the user's own
// links are theirs to use, as that user. Followed once, by the one it is
// for, the install goes through.
TEST_F(SharedPrefix, AnotherUsersLinkAtAPrefixDirectoryIsRefusedNamingItsOwner) {
    serve("1.0.0");
    const RunAs user{THE_USER, THE_USER, {}};
    const RunAs mate{TEAM_MATE, TEAM_MATE, {}};
    struct Case {
        const char* what;
        std::optional<RunAs> who;  // who installs (nullopt: root, HOME kept)
        unsigned laid_by;          // the link's owner
        std::string name;          // where in the prefix it stands
        bool shared;               // the prefix root's and open to all, else the user's
        std::string remedy;
        RunAs follower;            // who acts on it
    };
    const std::vector<Case> cases = {
        {"a team mate's link at the owner directory of a prefix open to all", user, TEAM_MATE, "acme", true,
         "have them remove it, or name a place of your own", mate},
        {"the user's link at the owner directory, root installing", std::nullopt, THE_USER, "acme", false,
         "run this as that user", user},
        {"the user's link at the cache, root installing", std::nullopt, THE_USER, ".cache", false,
         "run this as that user", user},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix);
        fs::create_directories(prefix);
        if (c.shared) {
            fs::permissions(prefix, fs::perms::all | fs::perms::sticky_bit);
        } else {
            ASSERT_EQ(::chown(prefix.c_str(), THE_USER, THE_USER), 0);
        }
        // Where the link leads: a directory of the user's.
        const fs::path link = prefix / c.name;
        const fs::path behind = place / ("behind" + c.name);
        fs::remove_all(behind);
        fs::create_directories(behind);
        ASSERT_EQ(::chown(behind.c_str(), THE_USER, THE_USER), 0);
        fs::create_directory_symlink(behind, link);
        ASSERT_EQ(::lchown(link.c_str(), c.laid_by, c.laid_by), 0);
        auto install = [&](const std::optional<RunAs>& who) {
            env.run_as(who);
            RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
            env.run_as(std::nullopt);
            return r;
        };

        RunResult r = install(c.who);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err_json()["data"]["error"], fmt::format("{} is a link owned by uid {}, and no link of another "
                                                             "user's is followed: {}",
                                                             link.string(), c.laid_by, c.remedy))
            << r.err;
        EXPECT_TRUE(fs::is_empty(behind));
        // Refused before anything is made: not a cache, nor a lock of root's.
        EXPECT_EQ(names_in(prefix), std::vector<std::string>{c.name});

        const Owners theirs = others_entries({prefix, behind}, c.who ? c.who->uid : 0);
        if (c.laid_by == TEAM_MATE) {
            EXPECT_EQ(advised_command(r), "rm " + link.string()) << r.err;
            EXPECT_EQ(run_advised(env, r, c.follower), 0);
            EXPECT_EQ(taken_from_them(theirs), std::vector<std::string>{});
        } else {
            EXPECT_EQ(advised_command(r), std::nullopt) << r.err;
        }
        EXPECT_EQ(install(c.laid_by == TEAM_MATE ? c.who : c.follower).status, 0);
        EXPECT_EQ(module_holds(), "# tool 1.0.0\n");
    }
}

// In an owner's directory under the sticky bit, only an entry's owner may
// replace or remove it; root, who the system lets, is refused too, with the
// owner named, and their directory stays whole.
TEST_F(SharedPrefix, UnderTheStickyBitAnotherUsersModuleStaysTheirs) {
    fs::create_directories(prefix / "acme");
    fs::permissions(prefix / "acme", fs::perms::all | fs::perms::sticky_bit);
    const fs::path checkout = place / "checkout";
    fs::create_directories(checkout);
    serve("1.0.0");
    const std::string refusal = fmt::format(
        "{} belongs to uid {}, and {} has the sticky bit, which lets only its owner replace or remove it: run this "
        "as that user, or have them remove it",
        module().string(), TEAM_MATE, (prefix / "acme").string());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> recorded;  // the version .installed.json records
        std::string error;                    // empty: a sweep, which skips the package
    };
    const std::vector<Case> cases = {
        {"install", {"pkg", "install", "acme/tool"}, std::nullopt, "failed to install acme/tool@1.0.0: " + refusal},
        // Theirs at the name of a recorded version (laid once the user's was
        // gone) is no module of the user's to report installed.
        {"install of the version recorded", {"pkg", "install", "acme/tool"}, "1.0.0",
         "failed to install acme/tool@1.0.0: " + refusal},
        {"link", {"pkg", "link", "acme/tool", "--path", checkout.string()}, std::nullopt,
         fmt::format("symlinking {} -> {}: {}", module().string(), checkout.string(), refusal)},
        {"uninstall", {"pkg", "uninstall", "acme/tool"}, "1.0.0", refusal},
        {"update", {"pkg", "update"}, "0.9.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(module());
        write_file_creating_dirs(module() / "README.md", "# theirs\n");
        for (const fs::path& path : {module(), module() / "README.md"})
            ASSERT_EQ(::chown(path.c_str(), TEAM_MATE, TEAM_MATE), 0);
        fs::remove(prefix / ".installed.json");
        if (c.recorded)
            write_installed_state(prefix,
                                  {{"acme/tool", {{"version", *c.recorded}, {"owner", "acme"}, {"slug", "tool"}}}});
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        RunResult r = env.run(args);
        if (c.error.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            Json hint = skipped_hint(r);
            ASSERT_TRUE(hint.is_object()) << r.out;
            EXPECT_EQ(hint["message"].get<std::string>().rfind(
                          fmt::format("acme/tool: placing {} failed -- skipped (failed to install acme/tool@1.0.0: {}",
                                      module().string(), module().string()),
                          0),
                      0u)
                << hint;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err_json()["data"]["error"], c.error) << r.err;
        }
        EXPECT_EQ(module_holds(), "# theirs\n");
        struct stat st{};
        ASSERT_EQ(::lstat(module().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, TEAM_MATE);
        if (c.recorded) {
            EXPECT_EQ(installed_state(prefix)["acme/tool"]["version"], *c.recorded);
        }
    }
}

// Under umask 002 every directory is open to its group. Root's group has
// no other member, as a user's private group has none: an update killed
// while its script runs is put back by the next run, and its stage, which
// holds the whole module it replaced, goes. An owner's directory given a
// group others are in stays as the killed run left it.
TEST_F(SharedPrefix, UnderUmask002APrivateGroupLeavesTheUserToTakeBackAKilledUpdate) {
    const std::optional<gid_t> shared = another_accounts_group();
    ASSERT_TRUE(shared);
    env.set_umask(002);
    const Json script = {{"install", "./install.sh"}};
    struct Case {
        const char* what;
        std::optional<gid_t> owner_group;
        bool taken_back;
    };
    for (const Case& c : {Case{"the owner's directory open to root's own group", std::nullopt, true},
                          Case{"the owner's directory open to a group others are in", shared, false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix);
        serve("1.0.0", script);
        ASSERT_EQ(env.run({"pkg", "install", "acme/tool"}).status, 0);
        if (c.owner_group) {
            ASSERT_EQ(::chown((prefix / "acme").c_str(), 0, *c.owner_group), 0);
        }
        serve("2.0.0", script);
        {
            HeldProgram bash(env, "bash");
            std::optional<RunResult> killed =
                bash.run({"pkg", "update"}, [&] { ::kill(bash.parent_pid(), SIGKILL); });
            ASSERT_TRUE(killed);
            ASSERT_EQ(killed->status, 128 + SIGKILL) << killed->err;
        }
        ASSERT_EQ(module_holds(), "# tool 2.0.0\n");
        ASSERT_EQ(names_in(prefix / "acme").size(), 2u) << "the killed run's stage";

        serve("1.0.0", script);
        RunResult next = env.run({"pkg", "install", "--json"});
        ASSERT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(module_holds(), c.taken_back ? "# tool 1.0.0\n" : "# tool 2.0.0\n");
        EXPECT_EQ(names_in(prefix / "acme").size(), c.taken_back ? 1u : 2u);
    }
}

// A team prefix keeps one record of a package, but each user's skills lie in
// their own home. A skill of the team mate's own, of the name the user's
// install delivered into the user's home, is not the package's: the team
// mate's update leaves it as it is (a collision, said), and their uninstall,
// which cannot reach the skills the package delivered, is refused naming
// where those are; run as the refusal says, root's uninstall with that home
// takes the user's copy and leaves the team mate's.
TEST_F(SharedPrefix, ATeamMatesOwnSkillOfTheSameNameStaysTheirs) {
    TempDir user_home, mate_home;
    for (const auto& [home, uid] : {std::pair{&user_home, THE_USER}, std::pair{&mate_home, TEAM_MATE}})
        ASSERT_EQ(::chown(home->path().c_str(), uid, uid), 0);
    const fs::path users_skill = user_home / ".claude" / "skills" / "helper";
    const fs::path mates_skill = mate_home / ".claude" / "skills" / "helper";
    write_file_creating_dirs(mates_skill / "SKILL.md", "the team mate's own\n");
    for (const fs::path& p :
         {mate_home / ".claude", mate_home / ".claude" / "skills", mates_skill, mates_skill / "SKILL.md"})
        ASSERT_EQ(::chown(p.c_str(), TEAM_MATE, TEAM_MATE), 0);
    fs::create_directories(prefix);
    ASSERT_EQ(::chown(prefix.c_str(), 0, TEAM_GROUP), 0);
    ASSERT_EQ(::chmod(prefix.c_str(), 02775), 0);
    // Packed as the team packs, under umask 002, and run so.
    const mode_t umask_before = ::umask(002);
    env.set_umask(002);
    auto serve_with_skill = [&](const std::string& version) {
        TestPackage p;
        p.version = version;
        p.files = {{"README.md", "# tool " + version + "\n"}, {"skills/helper/SKILL.md", "helps " + version + "\n"}};
        pkgs.resolve_with(Json::array({pkgs.publish(p)}));
    };
    auto run_in = [&](const std::optional<RunAs>& who, const TempDir& home, const std::vector<std::string>& args) {
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.run_as(who);
        return env.run(args);
    };
    const RunAs user{THE_USER, THE_USER, {TEAM_GROUP}};
    const RunAs mate{TEAM_MATE, TEAM_MATE, {TEAM_GROUP}};
    serve_with_skill("1.0.0");
    ASSERT_EQ(run_in(user, user_home, {"pkg", "install", "acme/tool"}).status, 0);
    serve_with_skill("1.1.0");
    ::umask(umask_before);

    RunResult update = run_in(mate, mate_home, {"pkg", "update", "--json"});
    ASSERT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(module_holds(), "# tool 1.1.0\n");
    EXPECT_EQ(read_file(mates_skill / "SKILL.md"), "the team mate's own\n");
    EXPECT_EQ(read_file(users_skill / "SKILL.md"), "helps 1.0.0\n");
    EXPECT_NE(update.out.find("SKILL_COLLISION"), std::string::npos) << update.out;

    const std::string recorded = read_file(prefix / ".installed.json");
    RunResult refused = run_in(mate, mate_home, {"pkg", "uninstall", "acme/tool", "--json"});
    EXPECT_EQ(refused.status, 1);
    const std::string error = refused.err_json()["data"]["error"];
    EXPECT_EQ(error, fmt::format("cannot uninstall acme/tool: the skills it delivered (helper) are in {}, not in this "
                                 "run's {}, and {} is the home of uid 2000: run this as that user, or run this as "
                                 "root",
                                 users_skill.parent_path().string(), mates_skill.parent_path().string(),
                                 user_home.path().string()));
    // The user's command carries the prefix and that home; root's the same.
    EXPECT_EQ(advised_command(refused, "env"), fmt::format("env HOME={} ORIKPKG_PREFIX={} orik-wiki pkg uninstall "
                                                           "acme/tool",
                                                           user_home.path().string(), prefix.string()));
    EXPECT_EQ(advised_command(refused, "sudo"), fmt::format("sudo env HOME={} ORIKPKG_PREFIX={} {} pkg uninstall "
                                                            "acme/tool",
                                                            user_home.path().string(), prefix.string(),
                                                            binary_path()));
    EXPECT_EQ(read_file(prefix / ".installed.json"), recorded);
    EXPECT_TRUE(fs::exists(module()));

    EXPECT_EQ(run_advised(env, refused, mate, "sudo env"), 0);
    EXPECT_FALSE(fs::exists(users_skill));
    EXPECT_EQ(read_file(mates_skill / "SKILL.md"), "the team mate's own\n");
    EXPECT_FALSE(fs::exists(module()));
}

}  // namespace
}  // namespace orik::test
