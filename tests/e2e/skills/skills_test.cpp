// The agent-skills verbs: local copies near the executable or in the working
// directory, the skills directory under HOME, and the download from the
// source repository (through its base address, against the fake registry).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "access/fs.hpp"
#include "access/unique_fd.hpp"
#include "commands/skills/skills.hpp"
#include "output.hpp"
#include "support/child_process.hpp"
#include "support/cli_runner.hpp"
#include "support/expect_error.hpp"
#include "support/fake_registry.hpp"
#include "support/live_run.hpp"
#include "support/registry_test.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_owner.hpp"
#include "util/error.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

// A copy of the binary at `dir/rel`, so the search near the executable sees
// only what a test puts there.
std::string copy_binary(const fs::path& dir, const std::string& rel) {
    fs::path target = dir / rel;
    fs::create_directories(target.parent_path());
    fs::copy_file(binary_path(), target);
    return target.string();
}

class Skills : public ::testing::Test {
protected:
    CliEnv env;
    TempDir tree;  // holds the copied executable and the local skill copies

    fs::path installed_file(const std::string& name) const {
        return env.home() / ".claude" / "skills" / "orik-wiki-cli" / name / "SKILL.md";
    }
    fs::path skills_root() const { return env.home() / ".claude" / "skills" / "orik-wiki-cli"; }
    void put_local(const fs::path& dir, const std::string& name, const std::string& text) const {
        fs::create_directories(dir / "skills" / name);
        std::ofstream(dir / "skills" / name / "SKILL.md", std::ios::binary) << text;
    }
    // The executable sits two directories below the tree's root.
    std::string exe() const { return copy_binary(tree.path(), "opt/bin/orik-wiki"); }
};

TEST_F(Skills, InstallAllFromCopiesNearTheExecutable) {
    for (const char* name : {"orik-wiki-cli", "publishing", "installing"})
        put_local(tree.path(), name, std::string("# ") + name + "\n");
    std::string program = exe();

    RunResult r = env.run_program(program, {"skills", "install", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"],
              (Json{{"installed", {"orik-wiki-cli", "publishing", "installing"}}, {"dir", "~/.claude/skills/orik-wiki-cli"}}));
    for (const char* name : {"orik-wiki-cli", "publishing", "installing"})
        EXPECT_EQ(slurp(installed_file(name)), std::string("# ") + name + "\n");

    RunResult listed = env.run_program(program, {"skills", "list", "--json"});
    EXPECT_EQ(listed.out_json()["data"]["skills"][2], (Json{{"name", "installing"}, {"installed", true}}));
}

TEST_F(Skills, NearTheExecutableWinsOverTheWorkingDirectory) {
    TempDir cwd;
    put_local(cwd.path(), "installing", "from cwd");
    env.set_cwd(cwd.path());
    std::string program = exe();

    RunResult r = env.run_program(program, {"skills", "install", "installing"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(installed_file("installing")), "from cwd");

    put_local(tree.path(), "installing", "near the executable");
    ASSERT_EQ(env.run_program(program, {"skills", "install", "installing"}).status, 0);
    EXPECT_EQ(slurp(installed_file("installing")), "near the executable");
}

TEST_F(Skills, NamesAreKeptAsGivenAndUnknownOnesRefused) {
    put_local(tree.path(), "publishing", "p");
    std::string program = exe();

    RunResult twice = env.run_program(program, {"skills", "install", "publishing", "publishing", "--json"});
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(twice.out_json()["data"]["installed"], (Json{"publishing", "publishing"}));

    for (const char* bad : {"Publishing", "list", "nope"}) {
        SCOPED_TRACE(bad);
        RunResult r = env.run_program(program, {"skills", "install", "installing", bad, "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"],
                  std::string("unknown skill '") + bad + "'. Available: orik-wiki-cli, publishing, installing");
        EXPECT_FALSE(fs::exists(installed_file("installing")));

        RunResult rm = env.run_program(program, {"skills", "remove", "publishing", bad});
        EXPECT_EQ(rm.status, 1);
        EXPECT_TRUE(fs::exists(installed_file("publishing")));
    }
}

TEST_F(Skills, RemoveSkipsMissingSkillsAndTidiesTheDirectory) {
    for (const char* name : {"orik-wiki-cli", "installing"}) put_local(tree.path(), name, name);
    std::string program = exe();
    ASSERT_EQ(env.run_program(program, {"skills", "install", "orik-wiki-cli", "installing"}).status, 0);

    RunResult none = env.run_program(program, {"skills", "remove", "publishing", "--json"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out_json()["data"], (Json{{"removed", Json::array()}}));

    // A file that is not ours keeps the directory.
    std::ofstream(skills_root() / "notes.txt") << "mine";
    RunResult first = env.run_program(program, {"skills", "remove", "--json"});
    EXPECT_EQ(first.out_json()["data"], (Json{{"removed", {"orik-wiki-cli", "installing"}}}));
    EXPECT_TRUE(fs::exists(skills_root() / "notes.txt"));
    EXPECT_FALSE(fs::exists(skills_root() / "installing"));

    fs::remove(skills_root() / "notes.txt");
    ASSERT_EQ(env.run_program(program, {"skills", "install", "installing"}).status, 0);
    RunResult all = env.run_program(program, {"skills", "remove", "--json"});
    EXPECT_EQ(all.out_json()["data"], (Json{{"removed", {"installing"}}}));
    EXPECT_FALSE(fs::exists(skills_root()));
    EXPECT_TRUE(fs::exists(env.home() / ".claude" / "skills"));
}

// The copy of SKILL.md that a killed install was writing goes with the
// next install of that skill, once its run is over; a copy a run still
// writes (holding its lock) and a name of the user's stay.
TEST_F(Skills, AnInstallTakesBackTheCopiesKilledInstallsLeft) {
    put_local(tree.path(), "publishing", "p");
    std::string program = exe();
    const fs::path dir = skills_root() / "publishing";
    fs::create_directories(dir);
    const std::string ended = std::to_string(ended_process_id());
    const std::string killed = ".SKILL.md.tmp-" + ended + "-0123456789abcdef";
    const std::string writing = ".SKILL.md.tmp-" + ended + "-fedcba9876543210";
    const std::string users = ".SKILL.md.tmp-notes";
    for (const std::string& name : {killed, writing, users}) std::ofstream(dir / name) << "half";
    UniqueFd lock = hold_as_a_live_run(dir / writing);

    RunResult r = env.run_program(program, {"skills", "install", "publishing"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{writing, users, "SKILL.md"}));
}

TEST_F(Skills, AWriteFailureEndsTheInstall) {
    for (const char* name : {"orik-wiki-cli", "publishing"}) put_local(tree.path(), name, name);
    std::string program = exe();
    struct Case {
        const char* label;
        fs::path blocked;  // a plain file or a directory in the skill's way
        bool as_directory;
        std::string context;
    };
    const Case cases[] = {
        {"file for its directory", skills_root() / "publishing", false, "creating "},
        {"directory for its file", installed_file("publishing"), true, "writing "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(skills_root());
        fs::create_directories(c.blocked.parent_path());
        if (c.as_directory) fs::create_directory(c.blocked);
        else std::ofstream(c.blocked) << "in the way";

        RunResult r = env.run_program(program, {"skills", "install", "orik-wiki-cli", "publishing", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string error = r.err_json()["data"]["error"];
        std::string prefix = c.context + c.blocked.string() + ": ";
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_EQ(error.find(c.context, prefix.size()), std::string::npos) << "context given twice: " << error;
        EXPECT_EQ(slurp(installed_file("orik-wiki-cli")), "orik-wiki-cli");
    }
}

// A user beside a program root installed with its skills: root's copy is
// passed over with a note, and the user's own in the working directory is
// taken instead.
TEST_F(Skills, BesideRootsProgramRootsCopyIsPassedOverAndSaidToBe) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    put_local(tree.path(), "installing", "root's copy");
    fs::permissions(tree.path(), fs::perms(0755));
    std::string program = exe();
    TempDir checkout;
    put_local(checkout.path(), "installing", "the user's copy");
    for (const fs::path& p : {env.home(), checkout.path(), checkout / "skills", checkout / "skills" / "installing",
                              checkout / "skills" / "installing" / "SKILL.md"})
        ASSERT_EQ(::chown(p.c_str(), THE_USER, THE_USER), 0) << p;
    env.set_cwd(checkout.path());
    env.run_as(RunAs{THE_USER, THE_USER, {}});

    RunResult r = env.run_program(program, {"skills", "install", "installing", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "note: passed over " + (tree / "skills" / "installing" / "SKILL.md").string() + ": " +
                         (tree / "skills").string() +
                         " belongs to root, and only a copy of your own is taken; using " +
                         (checkout / "skills" / "installing" / "SKILL.md").string() + " instead\n");
    EXPECT_EQ(slurp(installed_file("installing")), "the user's copy");
}

// A skills directory root made (a `sudo` run that kept HOME) refuses the
// user's install and removal: the error names the directory that refused,
// whose it is and what to do.
TEST_F(Skills, ADirectoryTheUserMayNotWriteInIsNamedWithItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    put_local(tree.path(), "installing", "the user's copy");
    fs::permissions(tree.path(), fs::perms(0755));
    for (const fs::path& p : {env.home(), tree / "skills", tree / "skills" / "installing",
                              tree / "skills" / "installing" / "SKILL.md"})
        ASSERT_EQ(::chown(p.c_str(), THE_USER, THE_USER), 0) << p;
    std::string program = exe();
    env.run_as(RunAs{THE_USER, THE_USER, {}});
    const fs::path claude = env.home() / ".claude";
    const fs::path skill = skills_root() / "installing";
    auto roots = [](const fs::path& dir) {
        return "; " + dir.string() + " belongs to root: make it yours, or run this as root";
    };
    // Made by root, as a `sudo` run leaves it.
    auto made_by_root = [&](const fs::path& dir) {
        fs::create_directories(dir);
        for (fs::path at = dir; at != env.home(); at = at.parent_path()) fs::permissions(at, fs::perms(0755));
    };
    struct Case {
        const char* what;
        std::function<void()> lay;
        const char* verb;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"~/.claude made by root", [&] { made_by_root(claude); }, "install",
         "creating " + skill.string() + ": Permission denied (os error 13)" + roots(claude)},
        {"the skill's directory made by root",
         [&] {
             made_by_root(skill);
             for (const fs::path& p : {claude, claude / "skills", skills_root()})
                 ASSERT_EQ(::chown(p.c_str(), THE_USER, THE_USER), 0);
         },
         "install", "writing " + (skill / "SKILL.md").string() + ": Permission denied (os error 13)" + roots(skill)},
        {"a skill root installed",
         [&] {
             made_by_root(skill);
             std::ofstream(skill / "SKILL.md") << "root's";
             for (const fs::path& p : {claude, claude / "skills", skills_root()})
                 ASSERT_EQ(::chown(p.c_str(), THE_USER, THE_USER), 0);
         },
         "remove", "removing " + skill.string() + ": Permission denied (os error 13)" + roots(skill)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(claude);
        c.lay();
        RunResult r = env.run_program(program, {"skills", c.verb, "installing", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err_json()["data"]["error"], c.error) << r.err;
    }
}

// Root installed the skills with HOME kept: the directories it made there,
// the skills directory and each skill's, are the user's, as every directory
// root makes in their home, so the user's next install replaces root's files
// and their removal takes them, at once.
TEST_F(Skills, WhatRootInstalledWithHomeKeptIsTheUsersToReplaceOrRemove) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    for (const char* name : {"orik-wiki-cli", "publishing", "installing"}) put_local(tree.path(), name, "root's");
    fs::permissions(tree.path(), fs::perms(0755));
    const std::string roots_program = exe();
    TempDir checkout;
    for (const char* name : {"orik-wiki-cli", "publishing", "installing"})
        put_local(checkout.path(), name, "the user's");
    ASSERT_TRUE(give_tree(checkout.path(), THE_USER, THE_USER));
    ASSERT_EQ(::chown(env.home().c_str(), THE_USER, THE_USER), 0);
    env.set_cwd(checkout.path());
    struct Case {
        const char* verb;
        Json left;  // what the skills directory holds after the user's run (gone when empty)
    };
    const std::vector<Case> cases = {
        {"install", Json::array({"installing", "orik-wiki-cli", "publishing"})},
        {"remove", Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        fs::remove_all(env.home() / ".claude");
        env.run_as(std::nullopt);
        ASSERT_EQ(env.run_program(roots_program, {"skills", "install", "--json"}).status, 0);

        env.run_as(RunAs{THE_USER, THE_USER, {}});
        RunResult r = env.run({"skills", c.verb, "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        Json left = Json::array();
        if (fs::exists(skills_root()))
            for (const std::string& name : names_in(skills_root())) left.push_back(name);
        EXPECT_EQ(left, c.left);
        if (c.left.empty()) continue;
        EXPECT_EQ(slurp(installed_file("installing")), "the user's");
    }
}

// Another user's link at this program's directory in the skills directory
// is gone through by neither verb: not by root running with the user's HOME
// kept (the user laid it, to a directory only root may read), nor by the
// user whose skills directory others may write in (another user laid it, to
// a directory of the user's). The verb says the link, whose it is and what
// to do, and what the link leads to stays as it was.
TEST_F(Skills, AnotherUsersLinkToTheProgramsDirectoryIsNotGoneThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    put_local(tree.path(), "publishing", "theirs to place");
    fs::permissions(tree.path(), fs::perms(0755));
    const std::string program = exe();
    const fs::path skills = env.home() / ".claude" / "skills";
    const fs::path link = skills / "orik-wiki-cli";
    // Never to be adopted: the user's own link is theirs to use, as that
    // user; one another user laid in the user's directory is the user's to
    // remove, the sticky bit or none.
    const std::string theirs = "run this as that user, or set HOME to a home of yours (as sudo -H does)";
    const std::string laid = "remove the link, or name a place of your own";
    struct Case {
        const char* what;
        unsigned link_owner;
        std::optional<RunAs> runner;  // none: root
        fs::perms skills_bits;
        std::string remedy;
    };
    const std::vector<Case> cases = {
        {"root with the user's HOME", THE_USER, std::nullopt, fs::perms(0755), theirs},
        {"the user, with a skills directory open to all", TEAM_MATE, RunAs{THE_USER, THE_USER, {}}, fs::perms(0777),
         laid},
        {"the user, with a sticky skills directory open to all", TEAM_MATE, RunAs{THE_USER, THE_USER, {}},
         fs::perms(01777), laid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir behind;  // what the link leads to: the runner's own, holding a skill
        fs::create_directories(behind / "publishing");
        std::ofstream(behind / "publishing" / "SKILL.md") << "kept";
        const unsigned runner = c.runner ? c.runner->uid : 0;
        fs::remove_all(env.home() / ".claude");
        fs::create_directories(skills);
        ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));
        ASSERT_TRUE(give_tree(behind.path(), runner, runner));
        ASSERT_TRUE(give_tree(tree / "skills", runner, runner));  // the copy to install is the runner's own
        fs::permissions(behind.path(), fs::perms(0700));
        fs::permissions(skills, c.skills_bits);
        fs::create_directory_symlink(behind.path(), link);
        ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
        env.run_as(c.runner);
        const std::string refused = link.string() + " is a link owned by " + user_name(c.link_owner) +
                                    ", and no link of another user's is followed: " + c.remedy;
        RunResult removed = env.run_program(program, {"skills", "remove", "publishing", "--json"});
        EXPECT_EQ(removed.status, 1) << removed.out;
        EXPECT_EQ(removed.err_json()["data"]["error"], "removing " + link.string() + ": " + refused);
        RunResult installed = env.run_program(program, {"skills", "install", "publishing", "--json"});
        EXPECT_EQ(installed.status, 1) << installed.out;
        EXPECT_EQ(installed.err_json()["data"]["error"],
                  "creating " + (link / "publishing").string() + ": " + refused);
        EXPECT_EQ(names_in(behind.path()), std::vector<std::string>{"publishing"});
        EXPECT_EQ(slurp(behind / "publishing" / "SKILL.md"), "kept");
    }
}

// Another user's directory below the skills directory, one others may make
// entries in, is gone into by neither verb, whoever runs it: not this
// program's directory, nor a skill's in it. The verb names the directory
// and its owner, and what it holds stays theirs, as it was.
TEST_F(Skills, AnotherUsersDirectoryBelowTheSkillsDirectoryIsNotGoneInto) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    put_local(tree.path(), "publishing", "the runner's copy");
    fs::permissions(tree.path(), fs::perms(0755));
    const std::string program = exe();
    const fs::path skills = env.home() / ".claude" / "skills";
    const fs::path skill = skills_root() / "publishing";
    struct Case {
        const char* what;
        fs::path theirs;  // the team mate's directory, holding their publishing/SKILL.md
        std::optional<RunAs> runner;  // none: root, with the user's HOME
        fs::perms skills_bits;
    };
    const std::vector<Case> cases = {
        {"the program's directory, the skills directory open to all", skills_root(), RunAs{THE_USER, THE_USER, {}},
         fs::perms(0777)},
        {"the program's directory, under the sticky bit", skills_root(), RunAs{THE_USER, THE_USER, {}},
         fs::perms(01777)},
        {"the program's directory, root with the user's HOME", skills_root(), std::nullopt, fs::perms(0777)},
        {"a skill's directory in the program's own, open to all", skill, RunAs{THE_USER, THE_USER, {}},
         fs::perms(0755)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned runner = c.runner ? c.runner->uid : 0;
        fs::remove_all(env.home() / ".claude");
        fs::create_directories(skill);
        std::ofstream(skill / "SKILL.md") << "theirs";
        ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));
        ASSERT_TRUE(give_tree(tree / "skills", runner, runner));
        ASSERT_TRUE(give_tree(c.theirs, TEAM_MATE, TEAM_MATE));
        fs::permissions(skills, c.skills_bits);
        // Open to all, so that only the rule keeps the runner out.
        for (const fs::path& open : {skills_root(), skill}) fs::permissions(open, fs::perms::all);
        fs::permissions(skill / "SKILL.md", fs::perms(0666));
        env.run_as(c.runner);
        const std::string refused = c.theirs.string() + " belongs to " + user_name(TEAM_MATE) +
                                    ", and no skill goes into another user's directory: run this as that user, or "
                                    "have them remove it";

        RunResult installed = env.run_program(program, {"skills", "install", "publishing", "--json"});
        EXPECT_EQ(installed.status, 1) << installed.out;
        EXPECT_EQ(installed.err_json()["data"]["error"], "creating " + skill.string() + ": " + refused);
        RunResult removed = env.run_program(program, {"skills", "remove", "publishing", "--json"});
        EXPECT_EQ(removed.status, 1) << removed.out;
        EXPECT_EQ(removed.err_json()["data"]["error"], "removing " + c.theirs.string() + ": " + refused);
        EXPECT_EQ(slurp(skill / "SKILL.md"), "theirs");
        struct stat st{};
        ASSERT_EQ(::stat((skill / "SKILL.md").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, TEAM_MATE);
    }
}

TEST_F(Skills, ListWorksWithABrokenConfiguration) {
    env.write_config("{ not json");
    RunResult r = env.run({"skills", "list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json expected = Json::array();
    for (const char* name : {"orik-wiki-cli", "publishing", "installing"})
        expected.push_back({{"name", name}, {"installed", false}});
    EXPECT_EQ(r.out_json()["data"], (Json{{"skills", expected}}));
}

class SkillDownload : public ::testing::Test {
protected:
    FakeRegistry source;  // stands in for the source-hosting service
    TempDir bin;
    ScopedEnv env;
    const std::string route = "/repos/orik-inc/orik-wiki-cli/contents/skills/installing/SKILL.md";

    void SetUp() override {
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.path().string() + (path ? std::string(":") + path : ""));
    }
    void TearDown() override { expect_every_route_requested(source); }
    // A `gh` first on PATH whose `auth token` behaves as the script says.
    void fake_gh(const std::string& script) const {
        fs::path gh = bin.write("gh", "#!/bin/sh\n" + script + "\n");
        fs::permissions(gh, fs::perms::owner_all);
    }
    // For the install verb run in-process: `home` as HOME, no gh token, and
    // "installing" served as "downloaded".
    void serve_installing(const TempDir& home) {
        env.set("HOME", home.path().string());
        fake_gh("exit 1");
        source.on("GET", route, Reply::text(200, "downloaded"));
    }
    // The note a passed-over copy at `copy` gets, `why` saying whose it is.
    static std::string passed_over_note(const fs::path& copy, const std::string& why) {
        return "note: passed over " + copy.string() + ": " + why +
               ", and only a copy of your own is taken; downloading the skill instead (to use that copy, copy it to "
               "skills/installing/SKILL.md in a directory of yours and run there)\n";
    }
    // JSON mode, as --json sets it, while in scope.
    struct JsonModeOn {
        bool saved = output::JSON_MODE.exchange(true);
        ~JsonModeOn() { output::JSON_MODE = saved; }
    };
};

TEST_F(SkillDownload, SendsTheRawAcceptHeaderAndTheGhToken) {
    source.on("GET", route, Reply::text(200, "# installing\n", "text/plain"));
    fake_gh("[ \"$1 $2\" = 'auth token' ] && printf '  gh-tok-9 \\n'");

    EXPECT_EQ(commands::skills::fetch_skill("installing", source.url()), "# installing\n");
    auto sent = source.requests_to("GET", route);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Accept"), "application/vnd.github.raw+json");
    EXPECT_EQ(sent[0].header("User-Agent"), "orik-wiki-cli");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer gh-tok-9");
    EXPECT_EQ(sent[0].header("X-Orik-Platform"), std::nullopt);
}

TEST_F(SkillDownload, TokenOnlyWhenGhSucceeds) {
    source.on("GET", route, Reply::text(200, "x"));
    struct Case {
        const char* script;
        std::optional<std::string> authorization;
    };
    const Case cases[] = {
        {"echo not-logged-in; exit 1", std::nullopt},
        {"printf '\\377\\376'", std::nullopt},  // not UTF-8
        {"printf ' \\n'", "Bearer"},          // an empty token is still sent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        fake_gh(c.script);
        source.clear_requests();
        EXPECT_EQ(commands::skills::fetch_skill("installing", source.url()), "x");
        EXPECT_EQ(source.requests_to("GET", route).at(0).header("Authorization"), c.authorization);
    }
}

TEST_F(SkillDownload, FailuresNameTheSkillOrTheAddress) {
    fake_gh("exit 1");
    expect_error([&] { commands::skills::fetch_skill("installing", source.url()); }, "failed to download skill 'installing': HTTP 404 Not Found");
    source.on("GET", route, Reply::text(503, "down"));
    expect_error([&] { commands::skills::fetch_skill("installing", source.url()); }, "failed to download skill 'installing': HTTP 503 Service Unavailable");
    try {
        commands::skills::fetch_skill("installing", "http://127.0.0.1:1");
        ADD_FAILURE() << "an unreachable host must fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.chain().front(), "fetching http://127.0.0.1:1" + route);
    }
}

// The install verb itself, run in-process so that what has no local copy is
// downloaded from the fake.
TEST_F(SkillDownload, InstallDownloadsWhatHasNoLocalCopyAndStopsAtTheFirstFailure) {
    TempDir home;
    TempDir cwd;
    cwd.write("skills/orik-wiki-cli/SKILL.md", "local copy");
    ScopedCwd in_cwd(cwd.path());
    serve_installing(home);
    JsonModeOn json_mode;
    fs::path root = home.path() / ".claude" / "skills" / "orik-wiki-cli";

    testing::internal::CaptureStdout();
    commands::skills::run(commands::skills::Install{{"orik-wiki-cli", "installing"}}, source.url());
    Json printed = Json::parse(testing::internal::GetCapturedStdout());
    EXPECT_EQ(printed["data"]["installed"], (Json{"orik-wiki-cli", "installing"}));
    EXPECT_EQ(slurp(root / "orik-wiki-cli" / "SKILL.md"), "local copy");
    EXPECT_EQ(slurp(root / "installing" / "SKILL.md"), "downloaded");
    EXPECT_EQ(source.requests().size(), 1u);

    // "publishing" is not served: what came before it stays, nothing after it
    // is written and no envelope is printed.
    fs::remove_all(root);
    testing::internal::CaptureStdout();
    expect_error([&] { commands::skills::run(commands::skills::Install{{"installing", "publishing", "orik-wiki-cli"}}, source.url()); }, "failed to download skill 'publishing': HTTP 404 Not Found");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(slurp(root / "installing" / "SKILL.md"), "downloaded");
    EXPECT_FALSE(fs::exists(root / "publishing"));
    EXPECT_FALSE(fs::exists(root / "orik-wiki-cli"));
}

// In a working directory others may write in, a copy there counts only when
// it is the user's own, reached through no link another user laid: anything
// else is passed over for the download.
TEST_F(SkillDownload, AnotherUsersCopyInTheWorkingDirectoryIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    TempDir home;
    TempDir cwd;
    fs::permissions(cwd.path(), fs::perms::all);
    const fs::path mine = cwd.write("mine/SKILL.md", "a file of the user's");
    cwd.write("real/skills/installing/SKILL.md", "a copy of the user's");
    const fs::path skill_dir = cwd / "skills" / "installing";
    ScopedCwd in_cwd(cwd.path());
    serve_installing(home);
    JsonModeOn json_mode;
    const std::string theirs = (cwd / "skills").string() + " belongs to " + user_name(OTHER_USER);
    struct Case {
        const char* what;
        std::function<void()> lay;          // run as the other user
        std::function<void()> then = [] {};  // run as the user
        std::string why;                    // as the note gives it
    };
    const std::vector<Case> cases = {
        {"their file",
         [&] {
             fs::create_directories(skill_dir);
             std::ofstream(skill_dir / "SKILL.md") << "their text";
         },
         [] {}, theirs},
        {"their link to a file of the user's",
         [&] {
             fs::create_directories(skill_dir);
             fs::create_symlink(mine, skill_dir / "SKILL.md");
         },
         [] {}, theirs},
        {"their link on the way to a copy of the user's",
         [&] { fs::create_directory_symlink(cwd / "real" / "skills", cwd / "skills"); }, [] {},
         (cwd / "skills").string() + " is a link owned by " + user_name(OTHER_USER) +
             ", and no link of another user's is followed"},
        // As a link of theirs to a file of the user's would be, where the
        // system lets anyone link any file.
        {"a file of the user's in their directory", [&] { fs::create_directories(skill_dir); },
         [&] { fs::copy_file(mine, skill_dir / "SKILL.md"); }, theirs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cwd / "skills");
        ChildOutcome laid = run_as_other_user([&] {
            c.lay();
            return true;
        });
        ASSERT_EQ(laid.exit_code, 0) << laid.err;
        c.then();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        commands::skills::run(commands::skills::Install{{"installing"}}, source.url());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), passed_over_note(skill_dir / "SKILL.md", c.why));
        EXPECT_EQ(slurp(home / ".claude" / "skills" / "orik-wiki-cli" / "installing" / "SKILL.md"), "downloaded");
    }
}

// Root running in the user's checkout passes over the user's copy, and when
// the download then fails, its error says so.
TEST_F(SkillDownload, ADownloadThatFailsAfterAPassOverSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "a copy of another user's needs root to lay";
    TempDir home;
    TempDir checkout;
    const fs::path copy = checkout.write("skills/installing/SKILL.md", "the user's copy");
    for (const fs::path& p : {checkout.path(), checkout / "skills", checkout / "skills" / "installing", copy})
        ASSERT_EQ(::chown(p.c_str(), THE_USER, THE_USER), 0);
    ScopedCwd in_cwd(checkout.path());
    env.set("HOME", home.path().string());
    fake_gh("exit 1");
    const std::string why = (checkout / "skills").string() + " belongs to " + user_name(THE_USER);
    const std::string passed = "; passed over the local copy " + copy.string() + ": " + why;
    struct Case {
        const char* what;
        std::string base;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {"not found", source.url(), "failed to download skill 'installing': HTTP 404 Not Found"},
        {"unreachable", "http://127.0.0.1:1", "fetching http://127.0.0.1:1" + route + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        try {
            commands::skills::run(commands::skills::Install{{"installing"}}, c.base);
            ADD_FAILURE() << "the download must fail";
        } catch (const Error& e) {
            EXPECT_EQ(e.text().rfind(c.error_start, 0), 0u) << e.text();
            EXPECT_TRUE(e.text().ends_with(passed)) << e.text();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), passed_over_note(copy, why));
    }
    EXPECT_FALSE(fs::exists(home / ".claude"));
}

}  // namespace
}  // namespace orik::test
