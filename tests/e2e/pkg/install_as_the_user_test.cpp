// The package verbs run as the user (uid 2000, who has no account on the
// machine) in a home of theirs, where root or another user has laid
// something in their way, or where there is no home at all: every refusal
// names the place, whose it is and what to do, and the working directory
// never stands in for the home.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/advised_command.hpp"
#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_owner.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class InstallAsTheUser : public RegistryTest {
protected:
    PackageFixture pkgs{registry};
    fs::path prefix;
    Json with_skill;

    void SetUp() override {
        RegistryTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        give(env.home(), THE_USER);
        prefix = use_install_prefix(env);
        env.run_as(RunAs{THE_USER, THE_USER, {}});
    }

    // The registry of an install of acme/tool, which delivers the skill
    // "helper".
    void serve_with_skill() {
        TestPackage p;
        p.files["skills/helper/SKILL.md"] = "the package's helper\n";
        with_skill = pkgs.publish(p);
        pkgs.serve_key();
        pkgs.resolve_with(Json::array({with_skill}));
    }

    fs::path claude() const { return env.home() / ".claude"; }

    // Makes `path` and everything below it `uid`'s, links themselves too.
    static void give(const fs::path& path, unsigned uid) { ASSERT_TRUE(give_tree(path, uid, uid)) << path; }
    // Makes the directory `dir` and gives it to `uid` with the bits `mode`.
    static void make_dir(const fs::path& dir, unsigned uid, fs::perms mode = fs::perms(0755)) {
        fs::create_directories(dir);
        give(dir, uid);
        fs::permissions(dir, mode);
    }
    // The error a run ended with; its whole standard error when it printed
    // no error envelope.
    static Json error_of(const RunResult& r) {
        Json envelope = r.err_json();
        return envelope.is_object() ? envelope["data"]["error"] : Json(r.err);
    }
    // The installed state as earlier runs of the user's left it.
    void record(const Json& state) const {
        write_installed_state(prefix, state);
        give(prefix, THE_USER);
    }
};

// ~/.claude, ~/.claude/skills or a skill in it that root made (a `sudo` run
// that kept HOME), one of another user's reached through the user's
// dotfiles link, or the user's own left read-only: the install stops, says
// which directory refused and whose it is, and takes back what it placed.
// A skills directory that refuses does so before the package's install
// script runs, whose work outside the module no undo takes back.
TEST_F(InstallAsTheUser, ASkillsDirectoryTheUserMayNotWriteInIsNamedWithItsOwner) {
    TestPackage p;
    p.files["skills/helper/SKILL.md"] = "the package's helper\n";
    p.files["install.sh"] = "touch \"$HOME/script-ran\"\n";
    p.scripts = {{"install", "install.sh"}};
    with_skill = pkgs.publish(p);
    pkgs.serve_key();
    pkgs.resolve_with(Json::array({with_skill}));
    TempDir elsewhere;
    fs::permissions(elsewhere.path(), fs::perms(0755));
    const fs::path home = env.home();
    const fs::path root = claude() / "skills";
    const std::string head = "acme/tool@1.0.0: delivering skill 'helper': ";
    const std::string denied = ": Permission denied (os error 13); ";
    auto roots = [](const fs::path& p) { return p.string() + " belongs to root: make it yours, or run this as root"; };
    auto given = [](const fs::path& p) { return "sudo chown -R 2000 " + p.string(); };
    struct Case {
        const char* what;
        std::function<void()> lay;
        std::string error;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"~/.claude made by root", [&] { make_dir(claude(), 0); },
         head + "making " + root.string() + denied + roots(claude()), given(claude())},
        // Reached through the user's own link from their home, it is theirs
        // to take; the command names where the link leads: `chown -R` given
        // the link would change the link alone.
        {"~/.claude a link of the user's to the mount owner's directory",
         [&] {
             make_dir(elsewhere / "claude", MOUNT_OWNER);
             fs::create_directory_symlink(elsewhere / "claude", claude());
             give(claude(), THE_USER);
         },
         head + "making " + root.string() + denied + claude().string() + " belongs to " + user_name(MOUNT_OWNER) +
             ": run this as that user, or make it yours",
         given(elsewhere / "claude")},
        {"~/.claude/skills made by root",
         [&] {
             make_dir(claude(), THE_USER);
             make_dir(root, 0);
         },
         head + "making a directory in " + root.string() + denied + roots(root), given(root)},
        {"a skill root delivered before",
         [&] {
             make_dir(root, THE_USER);
             make_dir(root / "helper", 0);
             record(Json{{"acme/tool", {{"version", "0.9.0"}, {"owner", "acme"}, {"slug", "tool"},
                                        {"delivered_skills", {"helper"}}}}});
         },
         // Found before anything is fetched, as what its replacement moves aside.
         "cannot install into " + prefix.string() + ": " + roots(root / "helper"), given(root / "helper")},
        {"the user's own ~/.claude, read-only", [&] { make_dir(claude(), THE_USER, fs::perms(0555)); },
         head + "making " + root.string() + denied + claude().string() + " is yours but closed to writing: open it",
         "chmod u+w " + claude().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(claude());
        fs::remove(prefix / ".installed.json");
        fs::remove(home / "script-ran");
        c.lay();
        Json before = installed_state(prefix);
        RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(error_of(r), c.error);
        EXPECT_EQ(advised_command(r), c.command) << r.err;
        EXPECT_EQ(installed_state(prefix), before);
        EXPECT_FALSE(fs::exists(prefix / "acme" / "tool"));
        EXPECT_FALSE(fs::exists(home / "script-ran"));
    }
}

// Without HOME and with no account to name a home, the prefix and the skills
// directory have no place: the working directory (here one everybody may
// write in) never stands in for it.
TEST_F(InstallAsTheUser, WithoutAHomeTheWorkingDirectoryStandsInForNoPrefixNorSkillsDirectory) {
    serve_with_skill();
    TempDir shared;
    fs::permissions(shared.path(), fs::perms::all | fs::perms::sticky_bit);
    env.set_cwd(shared.path());
    env.unset("HOME");
    TestPackage plain;
    plain.slug = "plain";
    Json without_skill = pkgs.publish(plain);
    struct Case {
        const char* what;
        bool prefix_named;
        Json entry;
        std::string error;  // empty: installed
    };
    const std::vector<Case> cases = {
        {"no prefix named", false, with_skill,
         "Could not determine install prefix: no home directory; set HOME, or ORIKPKG_PREFIX to the prefix"},
        {"a prefix named, a package with a skill", true, with_skill,
         "acme/tool@1.0.0: delivering skill 'helper': Could not determine skills directory: no home directory; set "
         "HOME"},
        {"a prefix named, a package without skills", true, without_skill, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prefix_named) use_install_prefix(env, prefix);
        else env.unset("ORIKPKG_PREFIX");
        pkgs.resolve_with(Json::array({c.entry}));
        std::string name = c.entry["name"];
        RunResult r = env.run({"pkg", "install", name, "--json"});
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(installed_state(prefix).contains(name));
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(error_of(r), c.error);
            EXPECT_FALSE(installed_state(prefix).is_object() && installed_state(prefix).contains(name));
        }
        EXPECT_EQ(names_in(shared.path()), std::vector<std::string>{});
    }

    // Nor is a prefix found there taken for the user's: a team mate's
    // installed state in the shared directory is not listed as theirs.
    write_installed_state(shared / "project" / "orik_modules", Json{{"their/pkg", {{"version", "1.0.0"}}}});
    give(shared / "project", TEAM_MATE);
    env.unset("ORIKPKG_PREFIX");
    RunResult listed = env.run({"pkg", "list", "--json"});
    EXPECT_EQ(listed.status, 1) << listed.out;
    EXPECT_EQ(error_of(listed),
              "Could not determine install prefix: no home directory; set HOME, or ORIKPKG_PREFIX to the prefix");
}

// Without a home the skills a package delivered cannot be reached: an
// uninstall refuses before anything changes, rather than drop them from
// the installed state while they stay.
TEST_F(InstallAsTheUser, WithoutAHomeAnUninstallKeepsTheSkillsItCannotReachRecorded) {
    env.unset("HOME");
    const Json recorded = {{"acme/tool",
                            {{"version", "1.0.0"}, {"owner", "acme"}, {"slug", "tool"}, {"delivered_skills", {"helper"}}}}};
    record(recorded);
    RunResult r = env.run({"pkg", "uninstall", "acme/tool", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(error_of(r), "cannot uninstall acme/tool: Could not determine skills directory: no home directory; set HOME");
    EXPECT_EQ(installed_state(prefix), recorded);
}

// A prefix that cannot be made says which directory refused, whose it is
// and what to do, and doing that lets the install through: the default
// prefix in a container's home that another uid owns (run as that uid), and
// a prefix named in a directory of root's (given to the user).
TEST_F(InstallAsTheUser, APrefixThatCannotBeMadeNamesTheDirectoryThatRefused) {
    TempDir place;
    fs::permissions(place.path(), fs::perms(0755));
    struct Case {
        const char* what;
        unsigned owner;  // of the directory that refuses
        bool named;      // the prefix named below it, else the default one in it as HOME
        std::string advice;
        RunAs then;  // who installs once the advice is taken
    };
    const std::vector<Case> cases = {
        {"the default prefix in a container's home of another uid's", MOUNT_OWNER, false,
         "{d} belongs to " + user_name(MOUNT_OWNER) +
             ": run this as that user, or set HOME to a home of yours (as sudo -H does)",
         RunAs{MOUNT_OWNER, MOUNT_OWNER, {}}},
        {"a prefix named in a directory of root's", 0, true, "{d} belongs to root: make it yours, or run this as root",
         RunAs{THE_USER, THE_USER, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = place / (c.named ? "opt" : "home");
        make_dir(dir, c.owner);
        fs::path made = dir / "project" / "orik_modules";
        if (c.named) {
            made = use_install_prefix(env, dir / "team" / "prefix");
        } else {
            env.unset("ORIKPKG_PREFIX");
            env.set("HOME", dir.string());
        }
        std::string advice = c.advice;
        for (std::size_t at; (at = advice.find("{d}")) != std::string::npos;) advice.replace(at, 3, dir.string());
        env.run_as(RunAs{THE_USER, THE_USER, {}});
        RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string error = error_of(r);
        EXPECT_EQ(error,
                  "making the install prefix: " + made.string() + ": Permission denied (os error 13); " + advice);

        if (c.owner == 0) {
            ASSERT_EQ(run_advised(env, r, c.then), 0);
        }
        serve_with_skill();
        env.run_as(c.then);
        r = env.run({"pkg", "install", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(installed_state(made).contains("acme/tool"));
    }
}

}  // namespace
}  // namespace orik::test
