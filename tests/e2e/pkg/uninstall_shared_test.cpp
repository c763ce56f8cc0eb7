// pkg uninstall on a machine several users share (root only: the runs start
// as the users' ids): a package root installed into the user's prefix (sudo
// with HOME kept), one a team mate installed into a team prefix, and a
// removal that fails part-way, or whose record cannot be written. Nothing
// that stayed is reported removed, and a package keeps its record until its
// files are gone.
#include <gtest/gtest.h>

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
#include "support/temp_dir.hpp"
#include "support/written_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

const RunAs kUser{THE_USER, THE_USER, {TEAM_GROUP}};
const RunAs kTeamMate{TEAM_MATE, TEAM_MATE, {TEAM_GROUP}};

class UninstallShared : public RegistryTest {
protected:
    PackageFixture pkgs{registry};
    TempDir mate_home;
    TempDir team;  // where the team's prefix is, open to all to pass through
    fs::path prefix;
    fs::path module;
    fs::path skill;

    void SetUp() override {
        RegistryTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
        give(env.home(), THE_USER);
        give(mate_home.path(), TEAM_MATE);
        fs::permissions(team.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        use_prefix(env.home() / "modules");
        skill = env.home() / ".claude" / "skills" / "helper";
        pkgs.serve_key();
    }

    void use_prefix(const fs::path& dir) {
        prefix = use_install_prefix(env, dir);
        module = prefix / "acme" / "tool";
    }

    // Its uninstall script leaves, in the home of whoever runs it, their id.
    static TestPackage tool() {
        TestPackage p;
        p.files = {{"README.md", "# tool\n"},
                   {"uninstall.sh", "id -u > \"$HOME/uninstalled\"\n"},
                   {"skills/helper/SKILL.md", "helps\n"}};
        return p;
    }

    // Makes `path` `uid`'s (its group too), as a user's own home is.
    static void give(const fs::path& path, unsigned uid) {
        ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    }

    // Runs `args` as `who` (nullopt: root), under `mask`, with `home` as HOME.
    RunResult run(const std::optional<RunAs>& who, const std::vector<std::string>& args, mode_t mask = 022,
                  std::optional<fs::path> home = std::nullopt) {
        const fs::path kept = env.home();
        const fs::path used = home.value_or(kept);
        env.set("HOME", used.string());
        env.set("XDG_CONFIG_HOME", (used / ".config").string());
        env.run_as(who);
        env.set_umask(mask);
        RunResult r = env.run(args);
        env.run_as(std::nullopt);
        env.set_umask(std::nullopt);
        env.set("HOME", kept.string());
        env.set("XDG_CONFIG_HOME", (kept / ".config").string());
        return r;
    }

    // Runs `args` as `who` (nullopt: root) with `mounted` bound over itself
    // by `mount` with `options` ("-o ro": read-only), in a mount namespace
    // of the run's own, which the machine never sees.
    RunResult mounted_run(const std::string& options, const fs::path& mounted, const std::optional<RunAs>& who,
                          const std::vector<std::string>& args) {
        std::vector<std::string> line = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                         "mount --bind " + options + " \"$1\" \"$1\" && shift && exec \"$@\"",
                                         "sh", mounted.string()};
        if (who)
            line.insert(line.end(), {"/usr/bin/setpriv", fmt::format("--reuid={}", who->uid),
                                     fmt::format("--regid={}", who->gid), "--clear-groups", "--"});
        line.push_back(binary_path());
        line.insert(line.end(), args.begin(), args.end());
        return env.run_program("/usr/bin/unshare", line);
    }
};

// The command that uninstalls `name` as root, naming the program by the
// full path it runs from: sudo's own PATH would not find it.
std::string as_root(const std::string& name) {
    return "sudo --preserve-env=HOME,ORIKPKG_PREFIX " + binary_path() + " pkg uninstall " + name;
}

// The error of the envelope at the end of a run's standard error; empty
// where the run printed none.
std::string error_of(const RunResult& r) {
    const Json data = error_envelope(r)["data"];
    return data.is_object() ? data.value("error", "") : "";
}

// The user may not remove another user's package: refused before anything
// changes, naming the module directory, its owner and who can remove it;
// that one then can, and its script runs.
TEST_F(UninstallShared, AnotherUsersPackageIsRefusedWithItsRecordKept) {
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    struct Case {
        const char* what;
        std::function<void()> install;
        std::string owner;  // as the refusal names them
        std::string remedy;
        std::optional<RunAs> remover;
        std::optional<fs::path> remover_home;
        std::string remover_id;
    };
    // Root's run goes to the team mate's home, where the package's skill is.
    const std::string in_team = "run it as that user with `orik-wiki pkg uninstall acme/tool`, or run it as root with "
                                "`sudo env HOME=" +
                                mate_home.path().string() + " ORIKPKG_PREFIX=" + (team / "modules").string() + " " +
                                binary_path() + " pkg uninstall acme/tool`";
    auto team_prefix = [&] {
        use_prefix(team / "modules");
        fs::create_directories(prefix);
        ASSERT_EQ(::chown(prefix.c_str(), 0, TEAM_GROUP), 0);
        fs::permissions(prefix, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                    fs::perms::others_exec | fs::perms::set_gid);
    };
    auto team_mate_installs = [&](mode_t mask) {
        team_prefix();
        RunResult r = run(kTeamMate, {"pkg", "install", "acme/tool"}, mask, mate_home.path());
        ASSERT_EQ(r.status, 0) << r.err;
    };
    const std::vector<Case> cases = {
        {"root installed it into the user's prefix and skills, HOME kept",
         [&] {
             use_prefix(env.home() / "modules");
             for (const fs::path& dir : {prefix, skill.parent_path()}) {
                 fs::create_directories(dir);
                 give(dir, THE_USER);
             }
             RunResult r = run(std::nullopt, {"pkg", "install", "acme/tool"});
             ASSERT_EQ(r.status, 0) << r.err;
             ASSERT_TRUE(fs::exists(skill / "SKILL.md"));
         },
         "root", "run it as root with `" + as_root("acme/tool") + "`", std::nullopt, std::nullopt, "0"},
        {"a team mate installed it into the team prefix under umask 002", [&] { team_mate_installs(002); },
         "uid 2001", in_team, kTeamMate, mate_home.path(), "2001"},
        {"a team mate installed it into the team prefix under umask 022", [&] { team_mate_installs(022); },
         "uid 2001", in_team, kTeamMate, mate_home.path(), "2001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix);
        fs::remove_all(skill.parent_path());
        for (const fs::path& home : {env.home(), mate_home.path()}) fs::remove(home / "uninstalled");
        c.install();
        if (HasFatalFailure()) return;
        const std::string recorded = read_file(prefix / ".installed.json");

        RunResult r = run(kUser, {"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(error_of(r), "cannot uninstall acme/tool: " + module.string() + " belongs to " + c.owner + ": " +
                                   c.remedy)
            << r.err;
        EXPECT_EQ(read_file(prefix / ".installed.json"), recorded);
        EXPECT_TRUE(fs::exists(module / "README.md"));
        EXPECT_FALSE(fs::exists(env.home() / "uninstalled")) << "its script ran for a package that stays";

        // The remedy the refusal gives works.
        r = run(c.remover, {"pkg", "uninstall", "acme/tool", "--json"}, 022, c.remover_home);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"], (Json{{"removed", {"acme/tool"}}}));
        EXPECT_EQ(installed_state(prefix), Json::object());
        EXPECT_FALSE(fs::exists(module));
        EXPECT_FALSE(fs::exists(skill));
        EXPECT_EQ(slurp(c.remover_home.value_or(env.home()) / "uninstalled"), c.remover_id + "\n");
    }
}

// The package's skills went to another home than the user's (a team mate's
// run in the team prefix, or root's with a HOME of its own): the refusal
// still names the module's owner, and the command it gives root runs with
// that home, so following it removes the package and its skills.
TEST_F(UninstallShared, TheRootCommandOfARefusalRunsInTheHomeTheSkillsWentTo) {
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    TempDir root_home;
    struct Case {
        const char* what;
        std::optional<RunAs> installer;
        fs::path home;  // the installer's
        std::string owner;
        std::string remedy;  // before the root command
        bool script_runs;    // root runs no uninstall.sh another user laid
    };
    const std::vector<Case> cases = {
        {"a team mate installed it into the team prefix", kTeamMate, mate_home.path(), "uid 2001",
         "run it as that user with `orik-wiki pkg uninstall acme/tool`, or run it as root with ", false},
        {"root installed it into the team prefix with a HOME of its own", std::nullopt, root_home.path(), "root",
         "run it as root with ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_prefix(team / "modules");
        fs::remove_all(prefix);
        fs::create_directories(prefix);
        ASSERT_EQ(::chown(prefix.c_str(), 0, TEAM_GROUP), 0);
        fs::permissions(prefix, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                    fs::perms::others_exec | fs::perms::set_gid);
        const fs::path their_skill = c.home / ".claude" / "skills" / "helper";
        RunResult r = run(c.installer, {"pkg", "install", "acme/tool"}, 002, c.home);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fs::exists(their_skill / "SKILL.md"));

        r = run(kUser, {"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(error_of(r), "cannot uninstall acme/tool: " + module.string() + " belongs to " + c.owner + ": " +
                                   c.remedy + "`sudo env HOME=" + c.home.string() + " ORIKPKG_PREFIX=" +
                                   prefix.string() + " " + binary_path() + " pkg uninstall acme/tool`");
        EXPECT_TRUE(fs::exists(module / "README.md"));

        EXPECT_EQ(run_advised(env, r, kUser, "sudo env"), 0);
        EXPECT_EQ(installed_state(prefix), Json::object());
        EXPECT_FALSE(fs::exists(module));
        EXPECT_FALSE(fs::exists(their_skill));
        EXPECT_EQ(fs::exists(c.home / "uninstalled"), c.script_runs);
    }
}

// Something of root's appears in the user's module while its uninstall
// script runs (as a step run with sudo may leave): what could not go stays
// at the module's name, named with its owner, the package keeps its record
// and its skill, and the package removed before it is reported alone.
TEST_F(UninstallShared, WhatCouldNotBeRemovedKeepsItsRecordAndIsNamed) {
    TestPackage extra;
    extra.slug = "extra";
    pkgs.resolve_with(Json::array({pkgs.publish(extra), pkgs.publish(tool())}));
    RunResult installed = run(kUser, {"pkg", "install", "acme/extra", "acme/tool"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    ASSERT_TRUE(fs::exists(skill / "SKILL.md"));

    HeldProgram bash(env, "bash", HeldProgram::Hold::after);
    env.run_as(kUser);
    std::optional<RunResult> r = bash.run({"pkg", "uninstall", "acme/extra", "acme/tool", "--json"}, [&] {
        fs::create_directories(module / "cache");
        write_file_atomic(module / "cache" / "state", "root's\n");
    });
    env.run_as(std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 1) << r->err;
    const Json envelope = error_envelope(*r);
    EXPECT_EQ(envelope["data"],
              (Json{{"error", "acme/tool was not uninstalled: " + module.string() + " (" + (module / "cache").string() +
                                  " belongs to root) could not be removed"},
                    {"removed", {"acme/extra"}}}))
        << r->err;
    EXPECT_EQ(envelope["hints"][0]["code"], "UNINSTALL_INCOMPLETE") << r->err;
    EXPECT_EQ(envelope["hints"][0]["cmd"], as_root("acme/tool"));
    const Json state = installed_state(prefix);
    EXPECT_TRUE(state.contains("acme/tool")) << state.dump();
    EXPECT_FALSE(state.contains("acme/extra")) << state.dump();
    EXPECT_FALSE(fs::exists(prefix / "acme" / "extra"));
    EXPECT_EQ(slurp(module / "cache" / "state"), "root's\n");
    EXPECT_TRUE(fs::exists(skill / "SKILL.md"));
    EXPECT_EQ(slurp(env.home() / "uninstalled"), "2000\n");
}

// Under umask 002 with a group others are in, the user's own module is open
// to that group, and its uninstall.sh is not run: the warning says why, and
// where the package's copy of the script can still be read once the module
// has gone; reading it there works.
TEST_F(UninstallShared, AScriptNotRunIsSaidWithWhereItCanStillBeRead) {
    const mode_t before = ::umask(002);  // packed as well as run so: directories open to the group
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    ::umask(before);
    ASSERT_EQ(run(kUser, {"pkg", "install", "acme/tool"}, 002).status, 0);
    RunResult r = run(kUser, {"pkg", "uninstall", "acme/tool", "--json"}, 002);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(module));
    EXPECT_FALSE(fs::exists(env.home() / "uninstalled"));
    const fs::path tarball = prefix / ".cache" / "acme__tool-1.0.0.tgz";
    EXPECT_NE(r.err.find("warning: acme/tool: did not run " + (module / "uninstall.sh").string() + ": " +
                         module.string() +
                         " may be written by other users (mode 0775); undo by hand what it would have undone, if "
                         "anything: the package's copy of the script is in " +
                         tarball.string() + "\n"),
              std::string::npos)
        << r.err;
    RunResult shown = env.run_program("/bin/tar", {"-xzOf", tarball.string(), "./uninstall.sh"});
    EXPECT_EQ(shown.out, tool().files["uninstall.sh"]);
}

// The user's own owner directory, shut to writing (by hand, or by a tool
// that locks a tree): the refusal is worded as every such refusal is, and
// the command it gives lets the uninstall through.
TEST_F(UninstallShared, TheUsersOwnShutDirectoryIsToldAndOpened) {
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    ASSERT_EQ(run(kUser, {"pkg", "install", "acme/tool"}).status, 0);
    const fs::path owner = module.parent_path();
    fs::permissions(owner, fs::perms::owner_read | fs::perms::owner_exec);
    RunResult r = run(kUser, {"pkg", "uninstall", "acme/tool", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(error_of(r), "cannot uninstall acme/tool: " + owner.string() +
                               " is yours but closed to writing: open it with `chmod u+w " + owner.string() + "`");
    EXPECT_TRUE(fs::exists(module / "README.md"));
    ASSERT_EQ(run_advised(env, r, kUser, "chmod"), 0);
    r = run(kUser, {"pkg", "uninstall", "acme/tool", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(module));
}

// Another user's link in the prefix, at an owner's directory (a shared
// prefix open to all, where a team mate laid it before the owner directory
// was made; or the user's own, met by root's run) or at a module, is not
// gone through: the uninstall is refused before anything changes, naming
// the link, its owner and the command that makes the link the user's, and
// once that is followed the uninstall goes through. Nothing at the owner's
// name is the one sign that the package is gone.
TEST_F(UninstallShared, AnotherUsersLinkInThePrefixIsRefusedNamingItsOwner) {
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    TempDir away;  // where the links lead: the user's directories, moved there
    fs::permissions(away.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    struct Case {
        const char* what;
        std::optional<RunAs> who;  // who uninstalls (nullopt: root, HOME kept)
        unsigned laid_by;          // the link's owner
        fs::path link;
    };
    const fs::path owner = prefix / "acme";
    const std::vector<Case> cases = {
        {"a team mate's link at the owner directory", kUser, TEAM_MATE, owner},
        {"the user's link at the owner directory, root uninstalling", std::nullopt, THE_USER, owner},
        {"a team mate's link at the module", kUser, TEAM_MATE, module},
        {"the user's link at the module, root uninstalling", std::nullopt, THE_USER, module},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix);
        fs::remove_all(skill.parent_path());
        fs::remove_all(away / c.link.filename());
        fs::remove(env.home() / "uninstalled");
        ASSERT_EQ(run(kUser, {"pkg", "install", "acme/tool"}).status, 0);
        const fs::path behind = away / c.link.filename();
        fs::rename(c.link, behind);
        fs::create_directory_symlink(behind, c.link);
        ASSERT_EQ(::lchown(c.link.c_str(), c.laid_by, c.laid_by), 0);
        const std::string recorded = read_file(prefix / ".installed.json");

        RunResult r = run(c.who, {"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string chown = fmt::format("sudo chown -h {} {}", c.who ? c.who->uid : 0, c.link.string());
        EXPECT_EQ(error_of(r), fmt::format("cannot uninstall acme/tool: {} is a link owned by uid {}, and no link of "
                                           "another user's is followed: run this as that user, or make the link "
                                           "yours with `{}`",
                                           c.link.string(), c.laid_by, chown))
            << r.err;
        EXPECT_EQ(advised_command(r), chown) << r.err;
        EXPECT_EQ(read_file(prefix / ".installed.json"), recorded);
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_TRUE(fs::exists(module / "README.md"));
        EXPECT_FALSE(fs::exists(env.home() / "uninstalled")) << "its script ran for a package that stays";

        EXPECT_EQ(run_advised(env, r, c.who), 0) << r.err;
        r = run(c.who, {"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(installed_state(prefix), Json::object());
        EXPECT_FALSE(fs::exists(fs::symlink_status(module)));
    }
}

// On a file system mounted read-only nothing can be removed, by the user or
// by root: the refusal says so, before anything changes, rather than advise
// a chmod or a sudo that cannot help. The mount is made in a mount
// namespace of the run's own, which the machine never sees.
TEST_F(UninstallShared, OnAReadOnlyFileSystemTheRefusalSaysSo) {
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    RunResult installed = run(kUser, {"pkg", "install", "acme/tool"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    const std::string recorded = read_file(prefix / ".installed.json");
    auto read_only_run = [&](const fs::path& mounted, const std::optional<RunAs>& who,
                             const std::vector<std::string>& args) { return mounted_run("-o ro", mounted, who, args); };
    if (read_only_run(prefix, std::nullopt, {"--version"}).status != 0)
        GTEST_SKIP() << "no mount namespace of its own for the run";
    struct Case {
        const char* what;
        fs::path mounted;
        std::optional<RunAs> who;
        fs::path refused;
    };
    const std::vector<Case> cases = {
        {"the prefix, the user uninstalling", prefix, kUser, prefix / "acme"},
        {"the skills, root uninstalling with HOME kept", env.home() / ".claude", std::nullopt, skill.parent_path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = read_only_run(c.mounted, c.who, {"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(error_of(r), "cannot uninstall acme/tool: " + c.refused.string() +
                                   " is on a read-only file system: mount it read-write, then uninstall it again")
            << r.err;
        EXPECT_EQ(read_file(prefix / ".installed.json"), recorded);
        EXPECT_TRUE(fs::exists(module / "README.md"));
        EXPECT_TRUE(fs::exists(skill / "SKILL.md"));
    }
}

// The installed state must be written once the package's files are gone:
// where it is marked immutable, the uninstall is refused before anything
// goes, as a read-only file system is; where writing it fails all the same
// (here the file is a mount point, which no rename replaces), the module
// and the skill come back whole and the package stays recorded.
TEST_F(UninstallShared, AStateThatCannotBeWrittenLeavesThePackageWhole) {
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    ASSERT_EQ(run(kUser, {"pkg", "install", "acme/tool"}).status, 0);
    const fs::path state = prefix / ".installed.json";
    const std::string recorded = read_file(state);
    auto expect_whole = [&] {
        EXPECT_EQ(try_read_file(state), recorded);
        EXPECT_EQ(try_read_file(module / "README.md"), "# tool\n");
        EXPECT_EQ(try_read_file(skill / "SKILL.md"), "helps\n");
        EXPECT_EQ(names_in(prefix / "acme"), std::vector<std::string>{"tool"}) << "nothing left beside it";
        EXPECT_EQ(names_in(skill.parent_path()), std::vector<std::string>{"helper"});
    };

    RunResult checked = env.run_program("/usr/bin/chattr", {"+i", state.string()});
    if (checked.status == 0) {
        RunResult r = run(kUser, {"pkg", "uninstall", "acme/tool", "--json"});
        env.run_program("/usr/bin/chattr", {"-i", state.string()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(error_envelope(r)["data"]["error"],
                  "cannot uninstall acme/tool: " + state.string() +
                      " is marked immutable or append-only, and cannot be replaced: clear that with `sudo chattr -i "
                      "-a " + state.string() + "` then uninstall it again")
            << r.err;
        EXPECT_EQ(advised_command(r), "sudo chattr -i -a " + state.string()) << r.err;
        expect_whole();
        EXPECT_FALSE(fs::exists(env.home() / "uninstalled")) << "refused before its script ran";
    }

    if (mounted_run("", state, std::nullopt, {"--version"}).status != 0)
        GTEST_SKIP() << "no mount namespace of its own for the run";
    RunResult r = mounted_run("", state, kUser, {"pkg", "uninstall", "acme/tool", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(error_envelope(r)["data"]["error"],
              "writing .installed.json: " + state.string() +
                  ": Device or resource busy (os error 16); nothing was uninstalled: what was removed is back in "
                  "place")
        << r.err;
    expect_whole();
    if (checked.status != 0) GTEST_SKIP() << "no immutable file here: that case was not tried";
}

// A directory on the way to what the package placed that the user cannot
// even open is no sign that it is gone: the package is refused with its
// record kept, naming that directory and who can remove the package, and
// that one then can.
TEST_F(UninstallShared, ADirectoryTheUserCannotOpenIsNoPackageGone) {
    TestPackage earlier;
    earlier.owner = "zed";
    earlier.slug = "thing";
    pkgs.resolve_with(Json::array({pkgs.publish(earlier)}));
    struct Case {
        const char* what;
        TestPackage package;
        std::function<void()> install;
        fs::path refused;
    };
    TestPackage no_skills = tool();
    no_skills.files.erase("skills/helper/SKILL.md");
    const std::vector<Case> cases = {
        // Root's umask shuts what it makes to everyone else (077, as
        // hardened systems give root): the module it places is one (the
        // owner directory it makes in the user's home is the user's).
        {"root installed it under umask 077", no_skills,
         [&] { ASSERT_EQ(run(std::nullopt, {"pkg", "install", "acme/tool"}, 077).status, 0); }, module},
        // Root's own tools (with HOME kept) remade ~/.claude as root's, shut.
        {"the user installed it, then ~/.claude became root's and shut", tool(),
         [&] {
             ASSERT_EQ(run(kUser, {"pkg", "install", "acme/tool"}).status, 0);
             const fs::path claude = skill.parent_path().parent_path();
             ASSERT_EQ(::chown(claude.c_str(), 0, 0), 0);
             fs::permissions(claude, fs::perms::owner_all);
         },
         env.home() / ".claude"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix);
        fs::remove_all(skill.parent_path().parent_path());
        RunResult r = run(kUser, {"pkg", "install", "zed/thing"});
        ASSERT_EQ(r.status, 0) << r.err;
        pkgs.resolve_with(Json::array({pkgs.publish(c.package)}));
        c.install();
        if (HasFatalFailure()) return;
        const std::string recorded = read_file(prefix / ".installed.json");

        r = run(kUser, {"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(error_of(r), "cannot uninstall acme/tool: " + c.refused.string() +
                                   " belongs to root: run it as root with `" + as_root("acme/tool") + "`")
            << r.err;
        EXPECT_EQ(read_file(prefix / ".installed.json"), recorded);
        EXPECT_TRUE(fs::exists(module / "README.md"));

        r = run(std::nullopt, {"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(module));
        EXPECT_FALSE(fs::exists(skill));
        EXPECT_TRUE(installed_state(prefix).contains("zed/thing"));
        pkgs.resolve_with(Json::array({pkgs.publish(earlier)}));
    }
}

// A package's name is the registry's (a slug may hold any byte but "/") or,
// in .installed.json, a team mate's to write; a path may hold quotes. The
// command a refusal advises takes each as one word: pasted into a shell as
// printed, from the human form or from the JSON one, it runs nothing of the
// name's and does what it says, the first time, under sudo's own PATH too.
TEST_F(UninstallShared, AnAdvisedCommandWorksAsPastedWhateverItNames) {
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    struct Case {
        const char* what;
        std::string name;  // what .installed.json records the package as
        bool json;         // the command read off the JSON form, else the human one
    };
    const std::vector<Case> cases = {
        {"a name that ends one command and starts another", "acme/x;touch PWNED", false},
        {"a name that substitutes a command", "acme/x$(touch PWNED)", true},
        {"a name holding quotes", "acme/it's \"x\"", false},
        {"a name that reads as an option", "--force", true},
    };
    // Root installs the package, which the user's uninstall then refuses,
    // with the package recorded as `name`.
    auto refused_as = [&](const std::string& name, bool json) {
        fs::remove_all(prefix);
        fs::remove_all(skill.parent_path());
        for (const fs::path& dir : {prefix, skill.parent_path()}) {
            fs::create_directories(dir);
            give(dir, THE_USER);
        }
        EXPECT_EQ(run(std::nullopt, {"pkg", "install", "acme/tool"}).status, 0);
        Json state = installed_state(prefix);
        state[name] = state["acme/tool"];
        state.erase("acme/tool");
        write_installed_state(prefix, state);
        std::vector<std::string> args = {"pkg", "uninstall"};
        if (json) args.push_back("--json");
        args.insert(args.end(), {"--", name});
        RunResult r = run(kUser, args);
        EXPECT_EQ(r.status, 1) << r.err;
        return r;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = refused_as(c.name, c.json);
        EXPECT_EQ(run_advised(env, r, kUser, "sudo"), 0) << r.err;
        EXPECT_FALSE(fs::exists(env.home() / "PWNED"));
        EXPECT_EQ(installed_state(prefix), Json::object());
        EXPECT_FALSE(fs::exists(module));
    }

    // A name that cannot be said safely (a control character in it) is
    // shown escaped, and no command is offered that would hold it.
    RunResult unsaid = refused_as("acme/x\x1b]0;owned\x07", true);
    EXPECT_NE(error_of(unsaid).find("cannot uninstall acme/x\\x1b]0;owned\\x07: "), std::string::npos) << unsaid.err;
    EXPECT_EQ(advised_command(unsaid), std::nullopt) << unsaid.err;

    // The user's own shut directory in a home whose name holds quotes: the
    // command that opens it, whose quotes show escaped in the JSON text, is
    // printed as it is to be typed.
    const fs::path home = env.home() / "it's \"mine\"";
    fs::create_directories(home);
    give(home, THE_USER);
    use_prefix(home / "modules");
    std::string quoted = (module.parent_path()).string();
    quoted.replace(quoted.find('\''), 1, "'\\''");
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON" : "human");
        ASSERT_EQ(run(kUser, {"pkg", "install", "acme/tool"}, 022, home).status, 0);
        fs::permissions(module.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        std::vector<std::string> args = {"pkg", "uninstall", "acme/tool"};
        if (json) args.push_back("--json");
        RunResult r = run(kUser, args, 022, home);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(advised_command(r), "chmod u+w '" + quoted + "'") << r.err;
        EXPECT_EQ(run_advised(env, r, kUser), 0) << r.err;
        r = run(kUser, args, 022, home);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(module));
    }
}

}  // namespace
}  // namespace orik::test
