// pkg install and update in a prefix where another user can rename entries:
// what tar screens and unpacks is the tarball that was checked, it unpacks
// into a stage no one else can reach, and the scripts that run are the ones
// the run placed, whatever the other user renames while tar or a script is
// held.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/fs.hpp"
#include "e2e/pkg/other_user_fixture.hpp"
#include "support/held_program.hpp"
#include "support/read_file.hpp"
#include "support/tree_owner.hpp"
#include "support/written_file.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class InstallOtherUser : public OtherUserPrefix {
protected:
    // Renames every entry of `dir` but `keep` aside and lays a link to the
    // victim's directory at its name.
    void links_for_all_but(const fs::path& dir, const std::string& keep) const {
        as_other_user([&] {
            for (const std::string& name : names_in(dir)) {
                if (name == keep) continue;
                fs::rename(dir / name, dir / (name + ".moved"));
                fs::create_directory_symlink(victim.path(), dir / name);
            }
            return true;
        });
    }

    // Nothing installed, an empty owner directory open to all, and no mark
    // of the other user's script.
    void start_afresh() const {
        fs::remove_all(prefix / "acme");
        fs::create_directories(prefix / "acme");
        fs::permissions(prefix / "acme", fs::perms::all);
        fs::remove(prefix / ".installed.json");
        fs::remove(evil_mark);
    }

    // The genuine package is what stands at the module's name, its install
    // script having run there.
    void expect_genuine_module(const std::string& version = "1.0.0") const {
        fs::path module = prefix / "acme" / "tool";
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(module)));
        EXPECT_EQ(try_read_file(module / "README.md").value_or("<none>"), "# tool " + version + "\n");
        EXPECT_EQ(try_read_file(module / "installed.txt").value_or("<none>"), "genuine\n");
    }
};

TEST_F(InstallOtherUser, TarReadsTheCheckedTarballIntoAStageOfTheRunsOwn) {
    Json entry = pkgs.publish(genuine());
    pkgs.serve_key();
    pkgs.resolve_with(Json::array({entry}));
    TestPackage theirs = genuine();
    theirs.files["install.sh"] = evil_script();
    const std::string their_tarball = build_tarball(theirs);
    struct Case {
        const char* what;
        const char* held;  // tar's first argument when the other user acts
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"their tarball renamed over the cache entry before the screening", "tzf",
         [&] {
             as_other_user([&] {
                 write_file_atomic(prefix / ".cache" / "theirs", their_tarball);
                 fs::rename(prefix / ".cache" / "theirs", prefix / ".cache" / "acme__tool-1.0.0.tgz");
                 return true;
             });
         }},
        {"every entry beside the module swapped for a link while tar unpacks", "xzf",
         [&] { links_for_all_but(prefix / "acme", "tool"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix / "acme" / "tool");
        fs::remove(prefix / ".installed.json");
        HeldProgram tar(env, "tar", c.held);
        std::optional<RunResult> r = tar.run({"pkg", "install", "acme/tool", "--json"}, c.act);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 0) << r->err;
        expect_genuine_module();
        expect_untouched();
        EXPECT_EQ(read_file(prefix / ".cache" / "acme__tool-1.0.0.tgz"), pkgs.bytes_of(entry))
            << "the cache keeps what was checked";
    }
}

// The other user swaps the module directory for their own while the run's
// script is about to start: the script that runs is the one the run placed,
// in the directory the run placed, with or without sudo (which closes
// every descriptor it is not told to keep).
TEST_F(InstallOtherUser, TheScriptsThatRunAreTheOnesThePlacedModuleHolds) {
    pkgs.serve_key();
    TestPackage with_sudo = genuine("2.0.0");
    with_sudo.needs_sudo = true;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        TestPackage package;
        std::optional<TestPackage> installed_before;
    };
    const std::vector<Case> cases = {
        {"a fresh install", {"pkg", "install", "acme/tool"}, genuine(), std::nullopt},
        {"an update", {"pkg", "update"}, genuine("2.0.0"), genuine()},
        {"a script run with sudo", {"pkg", "install", "acme/tool", "--allow-sudo"}, with_sudo, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        if (c.installed_before) {
            pkgs.resolve_with(Json::array({pkgs.publish(*c.installed_before)}));
            ASSERT_EQ(env.run({"pkg", "install", "acme/tool"}).status, 0);
        }
        pkgs.resolve_with(Json::array({pkgs.publish(c.package)}));
        HeldProgram bash(env, "bash");
        // As sudo does, it closes every descriptor past the standard streams.
        bash.add("sudo", "#!/bin/bash\nfor fd in /proc/$$/fd/*; do n=${fd##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; done\n"
                         "exec \"$@\"\n");
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        std::optional<RunResult> r = bash.run(args, [&] {
            as_other_user([&] {
                fs::rename(prefix / "acme" / "tool", prefix / "acme" / "tool.moved");
                return lay_evil_module(prefix / "acme" / "tool");
            });
        });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_FALSE(fs::exists(evil_mark)) << "the other user's script ran";
        EXPECT_EQ(try_read_file(prefix / "acme" / "tool.moved" / "installed.txt").value_or("<none>"), "genuine\n");
    }
}

// Under a umask that lets others write, the module's directories are theirs
// to add to once it is placed: what they add is never delivered as the
// user's skill, and the install is undone.
TEST_F(InstallOtherUser, SkillsAreDeliveredOnlyFromTheUsersOwnFiles) {
    TestPackage p = genuine();
    p.files["skills/helper/SKILL.md"] = "the package's\n";
    pkgs.serve_key();
    pkgs.resolve_with(Json::array({pkgs.publish(p)}));
    HeldProgram bash(env, "bash");
    const fs::path helper = prefix / "acme" / "tool" / "skills" / "helper";
    std::optional<RunResult> r = bash.run({"pkg", "install", "acme/tool", "--json"}, [&] {
        fs::permissions(helper, fs::perms::all);
        as_other_user([&] {
            write_file_atomic(helper / "extra.md", "theirs\n");
            return true;
        });
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 1);
    // Whose the file is, and that the user's own files alone are copied.
    EXPECT_TRUE(r->err_json()["data"]["error"].get<std::string>().starts_with(
        "acme/tool@1.0.0: delivering skill 'helper': skills/helper/extra.md belongs to " + user_name(65534) +
        ", and a skill is copied only from files of yours: install it where no other user may write"))
        << r->err;
    EXPECT_FALSE(fs::exists(env.home() / ".claude" / "skills" / "helper"));
    EXPECT_FALSE(fs::exists(prefix / "acme" / "tool"));
}

// Another user's entry at a skill's name, in a skills directory open to
// all, is never the package's, however like the package's skill it is: not
// their link (to a copy of theirs, or to one of the user's), not their
// directory; nor one they laid where the package's own skill stood, in a
// directory that lets them rename it aside. It is left as it stands,
// unrecorded, and said as a collision that says whose it is, and the user's
// own uninstall of the package neither takes it nor is refused for it.
TEST_F(InstallOtherUser, AnotherUsersEntryAtASkillsNameIsNeverThePackages) {
    TestPackage p = genuine();
    p.files["skills/helper/SKILL.md"] = "the package's\n";
    pkgs.serve_key();
    pkgs.resolve_with(Json::array({pkgs.publish(p)}));
    const fs::path skills = env.home() / ".claude" / "skills";
    const fs::path helper = skills / "helper";
    TempDir theirs;
    fs::permissions(theirs.path(), fs::perms::all);
    victim.write("helper/SKILL.md", "the package's\n");
    auto their_copy = [&] {
        write_file_creating_dirs(theirs / "helper" / "SKILL.md", "the package's\n");
        fs::create_directory_symlink(theirs / "helper", helper);
    };
    struct Case {
        const char* what;
        bool delivered_first;       // the package's skill stood at the name
        std::function<void()> lay;  // as the other user
    };
    const std::vector<Case> cases = {
        {"their link to a copy of theirs", false, their_copy},
        {"their link to a copy of the user's", false,
         [&] { fs::create_directory_symlink(victim / "helper", helper); }},
        {"their directory", false, [&] { write_file_creating_dirs(helper / "SKILL.md", "the package's\n"); }},
        {"their link where the package's skill stood", true,
         [&] {
             fs::rename(helper, skills / "aside");
             their_copy();
         }},
    };
    // Root, whom nothing keeps from removing it, and a user whom its owner
    // alone keeps from it: neither takes it, nor is refused for it.
    const std::vector<std::optional<RunAs>> runners = {std::nullopt, RunAs{THE_USER, THE_USER, {}}};
    for (const std::optional<RunAs>& runner : runners)
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (runner ? ", the user running" : ", root running"));
        env.run_as(std::nullopt);
        start_afresh();
        fs::remove_all(env.home() / ".claude");
        fs::remove_all(theirs / "helper");
        fs::create_directories(skills);
        fs::permissions(skills, fs::perms::all);
        if (runner) {
            ASSERT_TRUE(give_tree(env.home(), runner->uid, runner->gid));
        }
        env.run_as(runner);
        if (c.delivered_first) {
            ASSERT_EQ(env.run({"pkg", "install", "acme/tool"}).status, 0);
        }
        as_other_user([&] {
            c.lay();
            return true;
        });
        struct stat laid{};
        ASSERT_EQ(::lstat(helper.c_str(), &laid), 0);

        RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        std::vector<std::string> codes;
        for (const Json& h : out["hints"]) codes.push_back(h["code"]);
        ASSERT_EQ(codes, std::vector<std::string>{"SKILL_COLLISION"}) << r.out;
        EXPECT_EQ(out["hints"][0]["message"],
                  "skill 'helper' already exists as another user's entry and wasn't delivered by acme/tool; left it "
                  "untouched");
        Json recorded = Json::parse(read_file(prefix / ".installed.json"));
        EXPECT_EQ(recorded["acme/tool"]["delivered_skills"], Json::array()) << recorded;
        struct stat now{};
        ASSERT_EQ(::lstat(helper.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, laid.st_ino);
        EXPECT_EQ(now.st_uid, OTHER_USER);
        EXPECT_EQ(read_file(helper / "SKILL.md"), "the package's\n");

        RunResult gone = env.run({"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(gone.status, 0) << gone.err;
        EXPECT_EQ(Json::parse(read_file(prefix / ".installed.json")), Json::object());
        now = {};
        EXPECT_EQ(::lstat(helper.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, laid.st_ino);
        EXPECT_EQ(try_read_file(helper / "SKILL.md").value_or("<none>"), "the package's\n");
    }
}

// Under umask 000 the module the run places is open to all, and so are
// the files the run makes (the cached tarball, the state files) and a
// package's files shipped open to all. While the install script runs, the
// other user lays a file of the victim's as the postinstall script (one
// they wrote into, or one of the victim's own that no one else may write),
// or writes into the genuine one: the script that runs is the genuine one,
// opened while the module was still in the run's stage, and no one else
// could write it once placed.
TEST_F(InstallOtherUser, OnlyTheScriptsOpenedInTheStageRun) {
    pkgs.serve_key();
    TestPackage p = genuine();
    p.files["postinstall.sh"] = "echo genuine > post.txt\n";
    p.scripts = Json{{"install", "./install.sh"}, {"postinstall", "./postinstall.sh"}};
    // Its files and its top directory open to all, as tar keeps them under
    // umask 000.
    TempDir open_to_all;
    for (const auto& [name, content] : p.files)
        fs::permissions(open_to_all.write("pkg/" + name, content), fs::perms::all);
    fs::permissions(open_to_all / "pkg", fs::perms::all);
    ASSERT_EQ(std::system(("tar czf " + (open_to_all / "out.tgz").string() + " -C " +
                           (open_to_all / "pkg").string() + " .")
                              .c_str()),
              0);
    pkgs.resolve_with(Json::array({pkgs.publish_bytes(p, read_file(open_to_all / "out.tgz"))}));
    const fs::path module = prefix / "acme" / "tool";
    // Lays the victim's file at `laid` as the postinstall script, the
    // genuine one moved aside.
    auto lay_as_script = [&](const fs::path& laid) {
        as_other_user([&] {
            fs::rename(module / "postinstall.sh", module / "postinstall.moved");
            fs::rename(laid, module / "postinstall.sh");
            return true;
        });
    };
    const fs::path victims_own = prefix / "notes.sh";
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"the cached tarball, written by them, laid as the script",
         [&] {
             const fs::path cached = prefix / ".cache" / "acme__tool-1.0.0.tgz";
             as_other_user([&] { return write_into(cached, evil_script()); });
             lay_as_script(cached);
         }},
        {"a file of the victim's own, shut to others, laid as the script",
         [&] {
             write_file_atomic(victims_own, evil_script());
             fs::permissions(victims_own, fs::perms::owner_read | fs::perms::owner_write);
             lay_as_script(victims_own);
         }},
        {"the genuine script, written into",
         [&] {
             // Refused, once the run has shut it.
             run_as_other_user([&] { return write_into(module / "postinstall.sh", evil_script()); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        HeldProgram bash(env, "bash");
        env.set_umask(0);
        std::optional<RunResult> r = bash.run({"pkg", "install", "acme/tool", "--json"}, c.act);
        env.set_umask(std::nullopt);
        ASSERT_TRUE(r);
        EXPECT_FALSE(fs::exists(evil_mark)) << "a script not the package's ran";
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(try_read_file(module / "post.txt").value_or("<none>"), "genuine\n");
    }
}

}  // namespace
}  // namespace orik::test
