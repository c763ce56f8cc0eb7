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
#include "support/account_entries.hpp"
#include "support/advised_command.hpp"
#include "support/held_program.hpp"
#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_owner.hpp"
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
// changes, naming the module directory, its owner and who can remove it.
// Each command it gives, pasted by the one it is for (root from the user's
// shell, the team mate from a shell of their own, with their own HOME and
// no prefix setting), removes the package the first time, and its script
// runs; nothing else of theirs changes hands.
TEST_F(UninstallShared, AnotherUsersPackageIsRefusedWithItsRecordKept) {
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    struct Case {
        const char* what;
        std::function<void()> install;
        std::string owner;  // as the refusal names them
        std::string remedy;
        std::string start;  // the command followed
        std::string advice;
        Follower remover;
        std::string remover_id;
    };
    const fs::path team_prefix = team / "modules";
    const std::string in_team = "run this as that user, or run this as root";
    // The team mate's command carries the prefix and the home the package's
    // skills went to; root's runs with that home too.
    const std::string mates = "env HOME=" + mate_home.path().string() + " ORIKPKG_PREFIX=" + team_prefix.string() +
                              " orik-wiki pkg uninstall acme/tool";
    auto team_prefix_made = [&] {
        use_prefix(team_prefix);
        fs::create_directories(prefix);
        ASSERT_EQ(::chown(prefix.c_str(), 0, TEAM_GROUP), 0);
        fs::permissions(prefix, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                    fs::perms::others_exec | fs::perms::set_gid);
    };
    auto team_mate_installs = [&](mode_t mask) {
        team_prefix_made();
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
         "root", "run this as root", "sudo", as_root("acme/tool"), Follower(), "0"},
        {"a team mate installed it into the team prefix under umask 002", [&] { team_mate_installs(002); }, "uid 2001",
         in_team, "env", mates, Follower(kTeamMate, mate_home.path()), "2001"},
        {"a team mate installed it into the team prefix under umask 022", [&] { team_mate_installs(022); }, "uid 2001",
         in_team, "env", mates, Follower(kTeamMate, mate_home.path()), "2001"},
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
        EXPECT_EQ(advised_command(r, c.start), c.advice) << r.err;
        EXPECT_EQ(read_file(prefix / ".installed.json"), recorded);
        EXPECT_TRUE(fs::exists(module / "README.md"));
        EXPECT_FALSE(fs::exists(env.home() / "uninstalled")) << "its script ran for a package that stays";

        // The remedy the refusal gives works, pasted as printed.
        const Owners theirs = others_entries({prefix, mate_home.path()}, THE_USER);
        EXPECT_EQ(run_advised(env, r, c.remover, c.start), 0);
        EXPECT_EQ(installed_state(prefix), Json::object());
        EXPECT_FALSE(fs::exists(module));
        EXPECT_FALSE(fs::exists(skill));
        EXPECT_EQ(slurp(c.remover.home.value_or(env.home()) / "uninstalled"), c.remover_id + "\n");
        EXPECT_EQ(taken_from_them(theirs), std::vector<std::string>{});
    }
}

// The command that has root run orik-wiki names the file the user runs
// only where root and the user alone may change it and every directory
// above it; a program run from a directory open to all, or from a team
// mate's build, is named as `orik-wiki`, to be installed where only root
// may change it first. Followed so, on a machine where it is installed
// there, the uninstall goes through, and what the team mate put in place
// of the program they could change never runs as root.
TEST_F(UninstallShared, TheRootCommandNamesOnlyAProgramRootAndTheUserAloneMayChange) {
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    TempDir builds;
    fs::permissions(builds.path(), fs::perms(0755));
    const fs::path marker = builds / "ran-as-root";
    struct Case {
        const char* what;
        fs::path dir;             // where the user's copy of the program is
        std::optional<unsigned> dir_owner;
        fs::perms dir_mode;
        std::string why;          // empty: the copy is named
        bool above_shut = false;  // the directory above it root's, which no one else may enter
    };
    const std::vector<Case> cases = {
        {"a directory open to all", builds / "open", std::nullopt, fs::perms::all,
         (builds / "open").string() + " may be written by other users (mode 0777)"},
        {"a team mate's build", builds / "mates", TEAM_MATE, fs::perms(0755),
         (builds / "mates").string() + " belongs to uid 2001"},
        {"a directory of root's shut to others", builds / "roots", std::nullopt, fs::perms(0755), ""},
        // Where the user may not look (a clone in a home only root enters,
        // run for them): no one but root can change what lies there.
        {"a directory below one only root may enter", builds / "shut" / "bin", std::nullopt, fs::perms(0755), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix);
        fs::remove_all(skill.parent_path());
        fs::remove(marker);
        for (const fs::path& dir : {prefix, skill.parent_path()}) {
            fs::create_directories(dir);
            give(dir, THE_USER);
        }
        ASSERT_EQ(run(std::nullopt, {"pkg", "install", "acme/tool"}).status, 0);
        fs::remove_all(c.dir);
        fs::create_directories(c.dir);
        const fs::path copy = c.dir / "orik-wiki";
        fs::copy_file(binary_path(), copy);
        fs::permissions(c.dir, c.dir_mode);
        fs::permissions(c.dir.parent_path(), c.above_shut ? fs::perms(0700) : fs::perms(0755));
        if (c.dir_owner) {
            ASSERT_TRUE(give_tree(c.dir, *c.dir_owner, *c.dir_owner));
        }

        env.run_as(kUser);
        RunResult r = env.run_program(copy.string(), {"pkg", "uninstall", "acme/tool", "--json"});
        env.run_as(std::nullopt);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string program = c.why.empty() ? copy.string() : "orik-wiki";
        EXPECT_EQ(advised_command(r), "sudo --preserve-env=HOME,ORIKPKG_PREFIX " + program + " pkg uninstall acme/tool")
            << r.err;
        EXPECT_EQ(
            error_of(r),
            "cannot uninstall acme/tool: " + module.string() + " belongs to root: run this as root" +
                (c.why.empty() ? "" : " once orik-wiki is installed where only root may change it (" + c.why + ")"))
            << r.err;

        // What a user who may change it puts there meanwhile.
        if (!c.why.empty()) {
            fs::remove(copy);
            write_file_atomic(copy, "#!/bin/sh\ntouch " + marker.string() + "\n");
            fs::permissions(copy, fs::perms(0755));
        }
        Follower root;
        root.program_installed = !c.why.empty();
        EXPECT_EQ(run_advised(env, r, root), 0);
        EXPECT_EQ(installed_state(prefix), Json::object());
        EXPECT_FALSE(fs::exists(module));
        EXPECT_FALSE(fs::exists(marker)) << "root ran what another user could put in place";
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
        std::string remedy;
        bool script_runs;  // root runs no uninstall.sh another user laid
    };
    const std::vector<Case> cases = {
        {"a team mate installed it into the team prefix", kTeamMate, mate_home.path(), "uid 2001",
         "run this as that user, or run this as root", false},
        {"root installed it into the team prefix with a HOME of its own", std::nullopt, root_home.path(), "root",
         "run this as root", true},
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
        EXPECT_EQ(error_of(r),
                  "cannot uninstall acme/tool: " + module.string() + " belongs to " + c.owner + ": " + c.remedy);
        EXPECT_EQ(advised_command(r, "sudo"), "sudo env HOME=" + c.home.string() + " ORIKPKG_PREFIX=" +
                                                  prefix.string() + " " + binary_path() + " pkg uninstall acme/tool");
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

// A module others may write in does not have its uninstall.sh run: the
// warning says who else may write it and why (the group with its other
// member, a group no entry names, an ACL's entry), with the command that
// takes that away, as a hint of its own, and where the package's copy of
// the script can still be read once the module has gone; reading it there
// works. Followed once by the user, for the module installed again, the
// next uninstall runs the script.
TEST_F(UninstallShared, AScriptNotRunIsSaidWithWhyAndWhereItCanStillBeRead) {
    const mode_t before = ::umask(002);  // packed as well as run so: directories open to the group
    pkgs.resolve_with(Json::array({pkgs.publish(tool())}));
    ::umask(before);
    const AccountEntries accounts({account_entry("root", 0, 0), account_entry("alice", THE_USER, THE_USER),
                                   account_entry("bob", TEAM_MATE, TEAM_MATE)},
                                  {group_entry("root", 0), group_entry("alice", THE_USER),
                                   group_entry("alias", THE_USER, {"bob"}), group_entry("bob", TEAM_MATE)});
    struct Case {
        const char* what;
        const AccountEntries* entries;
        mode_t mask;
        bool acl;  // the team mate is given write by an ACL entry
        std::string why;
        std::string advice;  // {m}: the module
    };
    const std::vector<Case> cases = {
        {"a user with no account entry, under umask 002", nullptr, 002, false,
         "{m} may be written by other users (mode 0775), and its group gid 2000 may write it, which cannot be told "
         "to be yours alone, as you have no account entry",
         "chmod g-w {m}"},
        {"the user's own group, listed again with the team mate", &accounts, 002, false,
         "{m} may be written by other users (mode 0775), and its group alice (gid 2000) may write it, which the group "
         "entry alias lists bob (uid 2001) in",
         "chmod g-w {m}"},
        {"an ACL entry for the team mate", nullptr, 022, true,
         "{m} may be written by other users (mode 0775), and its ACL's entry u:2001:rwx lets uid 2001 write it",
         "setfacl -x u:2001 {m}"},
    };
    auto fill = [&](std::string text) {
        for (std::size_t at; (at = text.find("{m}")) != std::string::npos;) text.replace(at, 3, module.string());
        return text;
    };
    const fs::path tarball = prefix / ".cache" / "acme__tool-1.0.0.tgz";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.use_accounts(c.entries);
        auto installed = [&] {
            ASSERT_EQ(run(kUser, {"pkg", "install", "acme/tool"}, c.mask).status, 0);
            if (c.acl) {
                ASSERT_EQ(env.run_program("/usr/bin/setfacl", {"-m", "u:2001:rwx", module.string()}).status, 0);
            }
        };
        fs::remove(env.home() / "uninstalled");
        installed();
        if (HasFatalFailure()) return;
        RunResult r = run(kUser, {"pkg", "uninstall", "acme/tool", "--json"}, c.mask);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(module));
        EXPECT_FALSE(fs::exists(env.home() / "uninstalled"));
        EXPECT_NE(
            r.err.find("warning: acme/tool: did not run " + (module / "uninstall.sh").string() + ": " + fill(c.why) +
                       ": take that away; undo by hand what it would have undone, if anything: the "
                       "package's copy of the script is in " +
                       tarball.string() + "\n"),
            std::string::npos)
            << r.err;
        EXPECT_EQ(advised_command(r), fill(c.advice)) << r.out << r.err;
        RunResult shown = env.run_program("/bin/tar", {"-xzOf", tarball.string(), "./uninstall.sh"});
        EXPECT_EQ(shown.out, tool().files["uninstall.sh"]);

        installed();
        if (HasFatalFailure()) return;
        EXPECT_EQ(run_advised(env, r, kUser), 0);
        r = run(kUser, {"pkg", "uninstall", "acme/tool", "--json"}, c.mask);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("did not run"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(env.home() / "uninstalled"), "2000\n");
    }
    env.use_accounts(nullptr);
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
    EXPECT_EQ(error_of(r),
              "cannot uninstall acme/tool: " + owner.string() + " is yours but closed to writing: open it");
    EXPECT_EQ(advised_command(r), "chmod u+w " + owner.string());
    EXPECT_TRUE(fs::exists(module / "README.md"));
    ASSERT_EQ(run_advised(env, r, kUser, "chmod"), 0);
    r = run(kUser, {"pkg", "uninstall", "acme/tool", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(module));
}

// Another user's link in the prefix, at an owner's directory or at a
// module, is not gone through: the uninstall is refused before anything
// changes, naming the link and its owner, and it is never to be adopted. A
// team mate's link laid in the user's prefix is the user's to remove; the
// user's own links, met by root's run with their HOME kept, are theirs to
// use, as that user. Followed once, by the one it is for, the uninstall
// goes through. Nothing at the owner's name is the one sign that the
// package is gone.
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
        const bool laid = c.laid_by == TEAM_MATE;
        EXPECT_EQ(error_of(r), fmt::format("cannot uninstall acme/tool: {} is a link owned by uid {}, and no link of "
                                           "another user's is followed: {}",
                                           c.link.string(), c.laid_by,
                                           laid ? "remove the link, or name a place of your own"
                                                : "run this as that user, or set HOME to a home of yours (as sudo -H "
                                                  "does)"))
            << r.err;
        EXPECT_EQ(advised_command(r), laid ? std::optional<std::string>("rm " + c.link.string()) : std::nullopt)
            << r.err;
        EXPECT_EQ(read_file(prefix / ".installed.json"), recorded);
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_TRUE(fs::exists(module / "README.md"));
        EXPECT_FALSE(fs::exists(env.home() / "uninstalled")) << "its script ran for a package that stays";

        // The link removed, or the run done by the one whose link it is.
        const Owners theirs = others_entries({prefix, away.path()}, c.who ? c.who->uid : 0);
        if (laid) {
            EXPECT_EQ(run_advised(env, r, c.who), 0) << r.err;
            EXPECT_EQ(taken_from_them(theirs), std::vector<std::string>{});
        }
        r = run(laid ? c.who : kUser, {"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(installed_state(prefix), Json::object());
        EXPECT_FALSE(fs::exists(fs::symlink_status(module)));
        EXPECT_EQ(taken_from_them(theirs), std::vector<std::string>{});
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
                      " is marked immutable or append-only, and cannot be replaced: clear that, then uninstall it "
                      "again")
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
        EXPECT_EQ(error_of(r),
                  "cannot uninstall acme/tool: " + c.refused.string() + " belongs to root: run this as root")
            << r.err;
        EXPECT_EQ(advised_command(r), as_root("acme/tool")) << r.err;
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
        // The error's text names the remedy in words: the command, which
        // that text would hold escaped, is the hint's alone.
        if (json) {
            EXPECT_EQ(error_of(r), "cannot uninstall acme/tool: " + module.parent_path().string() +
                                       " is yours but closed to writing: open it")
                << r.err;
        }
        EXPECT_EQ(run_advised(env, r, kUser), 0) << r.err;
        r = run(kUser, args, 022, home);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(module));
    }
}

}  // namespace
}  // namespace orik::test
