// An install refused by a prefix another user made says where, whose it
// is and what to do: a prefix outside the home that `sudo` made root's (one
// in the home is the user's, as every directory root makes there), and a
// team prefix a team mate made under a umask that shuts the group out. Root
// plays both people (through setpriv), so these run as root only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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

    // `tool` published and installed as `who` (root: nullopt) under umask
    // 022, as a team mate or an owner laid it before the run under test.
    void installed_as(const std::optional<RunAs>& who, const TestPackage& tool) {
        env.set_umask(022);
        pkgs.resolve_with(Json::array({pkgs.publish(tool)}));
        env.run_as(who);
        RunResult r = env.run({"pkg", "install", "acme/tool"});
        env.run_as(std::nullopt);
        ASSERT_EQ(r.status, 0) << r.err;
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

// Refused before anything is fetched or made: the refusal names the first
// place of the prefix that refuses the user, whose it is and what to do,
// its command covering the whole prefix where that is in the same hands;
// the lock's warning says the same of the lock, and its command is a hint.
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
        "belongs to uid 2001 and is closed to its group, which you are in: ask them to open it to the group and to "
        "work there under umask 002";
    struct Case {
        const char* what;
        std::function<std::optional<RunAs>()> lay;  // who makes the prefix
        std::function<void()> then;                 // what is changed after their install
        std::string refused;                        // below the prefix ("": the prefix), named first
        std::string advice;
        std::string command;  // {p}: the prefix
        bool in_home = true;  // the prefix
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
         [] {}, "", "belongs to root: make it yours, or run this as root", "sudo chown -R 2000 {p}", false, false},
        {"a team mate made it under umask 022", team_prefix, [] {}, ".install.lock", closed_to_group,
         "chmod -R g+w {p}"},
        {"a team mate opened only the cache to the group", team_prefix,
         [&] { fs::permissions(prefix / ".cache", fs::perms::group_write, fs::perm_options::add); }, ".install.lock",
         closed_to_group, "chmod -R g+w {p}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.run_as(std::nullopt);
        use_prefix(c.in_home);
        fs::remove_all(prefix);
        RunResult r = second_install(c.lay, c.then, false);
        std::string command = c.command;
        command.replace(command.find("{p}"), 3, prefix.string());
        EXPECT_EQ(r.status, 1);
        const fs::path lock = prefix / ".install.lock";
        EXPECT_NE(r.err.find("warning: could not open the install lock (" + lock.string() +
                             "): Permission denied (os error 13). Continuing without it; concurrent installs may "
                             "interleave. " +
                             (c.lock_named ? lock : prefix).string() + " " + c.advice + ".\n"),
                  std::string::npos)
            << r.err;
        const fs::path refused = c.refused.empty() ? prefix : prefix / c.refused;
        EXPECT_EQ(error_envelope(r)["data"]["error"],
                  "cannot install into " + prefix.string() + ": " + refused.string() + " " + c.advice)
            << r.err;
        EXPECT_EQ(advised_command(r), command) << r.err;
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
        const std::string refusal = " belongs to root: make it yours, or run this as root";
        EXPECT_EQ(error, c.refused.empty() ? "cannot link acme/tool: " + prefix.string() + refusal
                                           : "symlinking " + module.string() + " -> " + checkout.string() +
                                                 ": Permission denied (os error 13); " +
                                                 (prefix / c.refused).string() + refusal)
            << r.err;
        EXPECT_EQ(advised_command(r),
                  "sudo chown -R 2000 " + (c.advised.empty() ? prefix : prefix / c.advised).string())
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
        bool roots_team_prefix = false;  // the team prefix is root's, and the team mate's run made what is in it
        std::string advice = {};         // the one command, where the case names it ({p}: the prefix)
        std::string acl = {};            // the team prefix's ACL, set with setfacl -m before the first install
    };
    const std::vector<Case> cases = {
        {"root made the prefix outside the home, and earlier made the skills directory", std::nullopt, user, false},
        {"a team mate made the team prefix under umask 022", mate, mate, true},
        {"root made an empty prefix's cache and ~/.claude, where no skills directory is yet", std::nullopt, user, false,
         true},
        {"a team mate's run under umask 022 made the lock, the cache and the owner's directory of root's team prefix",
         mate, mate, true, false, true, "chmod -R g+w {p}/.install.lock {p}/.cache {p}/acme"},
        // The lock's mask (---) and the directories' (r-x) differ; the
        // remedy is one.
        {"a team mate's run made the lock, the cache and the owner's directory of root's team prefix, whose default "
         "ACL's mask hides the group's write",
         mate, mate, true, false, true, "setfacl -R -m m::rwX {p}/.install.lock {p}/.cache {p}/acme",
         "d:u::rwx,d:g::rwx,d:g:3000:rwx,d:o::rx,d:m::rx"},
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
            EXPECT_EQ(::chown(prefix.c_str(), c.roots_team_prefix ? 0 : TEAM_MATE, TEAM_GROUP), 0);
            fs::permissions(prefix, fs::perms(02775));
            if (!c.acl.empty()) {
                ASSERT_EQ(env.run_program("/usr/bin/setfacl", {"-m", c.acl, prefix.string()}).status, 0);
            }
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
        const Owners theirs = others_entries({prefix, mate_home.path()}, THE_USER);
        std::optional<RunResult> first;
        auto install = [&] {
            env.run_as(user);
            RunResult r = env.run({"pkg", "install", "acme/other", "--json"});
            env.run_as(std::nullopt);
            if (!first) first = r;
            return r;
        };
        // What the advice hands over, not what the install then writes (a
        // state file it replaces is the user's).
        EXPECT_EQ(rounds_until_it_works(env, install, c.follower, "",
                                        [&] { EXPECT_EQ(taken_from_them(theirs), std::vector<std::string>{}); }),
                  1);
        if (!c.advice.empty()) {
            std::string advice = c.advice;
            for (std::size_t at; (at = advice.find("{p}")) != std::string::npos;)
                advice.replace(at, 3, prefix.string());
            EXPECT_EQ(advised_command(*first), advice) << first->err;
            EXPECT_NE(error_envelope(*first)["data"].value("error", "").find("and to work there under umask 002"),
                      std::string::npos)
                << first->err;
        }
    }
}

// What root's install with HOME kept made root's of a package in the user's
// own prefix (its module directory, the skills it delivered into the home)
// stands in the way of the user's install of another version: all of it is
// found before anything is fetched, and one command covers it.
TEST_F(PrefixRefusal, WhatRootInstalledWithHomeKeptIsGivenBackInOneRound) {
    const RunAs user{THE_USER, THE_USER, {TEAM_GROUP}};
    TempDir mate_home;
    ASSERT_TRUE(give_tree(mate_home.path(), TEAM_MATE, TEAM_MATE));
    struct Case {
        const char* what;
        std::vector<std::string> skills;  // what the package delivers
    };
    const std::vector<Case> cases = {
        {"a package with a skill", {"other-skill"}},
        {"a package with two skills", {"other-skill", "second-skill"}},
        {"a package without skills", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.run_as(std::nullopt);
        use_prefix(true);
        fs::remove_all(prefix);
        fs::remove_all(env.home() / ".claude");
        EXPECT_EQ(::chown(env.home().c_str(), THE_USER, THE_USER), 0);
        auto publish = [&](const std::string& version) {
            TestPackage other;
            other.slug = "other";
            other.version = version;
            for (const std::string& skill : c.skills) other.files["skills/" + skill + "/SKILL.md"] = "helps\n";
            pkgs.resolve_with(Json::array({pkgs.publish(other)}));
            return PackageFixture::tarball_path(other);
        };
        publish("1.0.0");
        env.set_umask(022);
        RunResult made = env.run({"pkg", "install", "acme/other"});
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string tarball = publish("1.1.0");
        // A team mate's entry in the user's home stays the mate's.
        fs::create_directories(env.home() / "from-mate");
        ASSERT_TRUE(give_tree(env.home() / "from-mate", TEAM_MATE, TEAM_MATE));
        const Owners theirs = others_entries({prefix, env.home(), mate_home.path()}, THE_USER);
        std::optional<RunResult> first;
        auto install = [&] {
            registry.clear_requests();
            env.run_as(user);
            RunResult r = env.run({"pkg", "install", "acme/other", "--json"});
            env.run_as(std::nullopt);
            if (!first) {
                first = r;
                EXPECT_TRUE(registry.requests_to("GET", tarball).empty()) << r.err;
            }
            return r;
        };
        EXPECT_EQ(rounds_until_it_works(env, install, user, "",
                                        [&] { EXPECT_EQ(taken_from_them(theirs), std::vector<std::string>{}); }),
                  1)
            << first->err;
        EXPECT_EQ(installed_state(prefix)["acme/other"].value("version", ""), "1.1.0");
    }
}

// Where the install lock alone is closed to the user (a team mate opened
// the rest of what their run made to the team), the install goes through
// with the lock's warning, whose command comes as a hint of its own;
// followed by the team mate, the next install takes the lock.
TEST_F(PrefixRefusal, TheLocksCommandComesAsAHint) {
    use_prefix(false);
    fs::remove_all(prefix);
    fs::create_directories(prefix);
    ASSERT_EQ(::chown(prefix.c_str(), 0, TEAM_GROUP), 0);
    fs::permissions(prefix, fs::perms(02775));
    const RunAs user{THE_USER, THE_USER, {TEAM_GROUP}};
    const RunAs mate{TEAM_MATE, TEAM_MATE, {TEAM_GROUP}};
    TestPackage tool;
    ASSERT_NO_FATAL_FAILURE(installed_as(mate, tool));
    for (const char* dir : {".cache", "acme"})
        ASSERT_EQ(env.run_program("/bin/chmod", {"-R", "g+w", (prefix / dir).string()}).status, 0);

    TestPackage other;
    other.slug = "other";
    pkgs.resolve_with(Json::array({pkgs.publish(other)}));
    const fs::path lock = prefix / ".install.lock";
    for (bool json : {true, false}) {
        SCOPED_TRACE(json ? "JSON" : "human");
        std::vector<std::string> args = {"pkg", "install", "acme/other"};
        if (json) args.push_back("--json");
        env.run_as(user);
        RunResult r = env.run(args);
        env.run_as(std::nullopt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: could not open the install lock (" + lock.string() +
                             "): Permission denied (os error 13). Continuing without it; concurrent installs may "
                             "interleave."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(advised_command(r), "chmod g+w " + lock.string()) << r.out << r.err;
    }

    const Owners theirs = others_entries({prefix}, THE_USER);
    env.run_as(user);
    RunResult r = env.run({"pkg", "install", "acme/other", "--json"});
    env.run_as(std::nullopt);
    ASSERT_EQ(run_advised(env, r, mate), 0);
    EXPECT_EQ(taken_from_them(theirs), std::vector<std::string>{});
    env.run_as(user);
    r = env.run({"pkg", "install", "acme/other", "--json"});
    env.run_as(std::nullopt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("install lock"), std::string::npos) << r.err;
}

// A team mate who works in another user's prefix (naming it with
// ORIKPKG_PREFIX, or under `sudo -u` with that user's HOME kept) is never
// told to take it: the owner's own installs and uninstalls would be refused
// from then on. The refusal says to run it as that user, or to have them
// share it (an ACL entry for the mate, or the ACL's mask widened where it
// hides the mate's entry), or, for a HOME that is not the mate's, to set
// HOME to a home of theirs; only a tree below a directory the mate owns is
// given to them. Followed once, by the one it is for, the mate's install
// goes through, the owner's entries stay theirs, and the owner still
// uninstalls their own package.
TEST_F(PrefixRefusal, AColleagueIsToldToShareThePrefixNeverToTakeIt) {
    const RunAs owner{THE_USER, THE_USER, {}};
    const RunAs mate{TEAM_MATE, TEAM_MATE, {}};
    TempDir mate_home;
    ASSERT_TRUE(give_tree(mate_home.path(), TEAM_MATE, TEAM_MATE));
    fs::permissions(mate_home.path(), fs::perms(0755));
    const fs::path home = env.home();
    const fs::path in_home = home / "project" / "orik_modules";
    const fs::path in_mates = mate_home / "modules";
    struct Case {
        const char* what;
        fs::path prefix;
        bool named;           // the mate names it with ORIKPKG_PREFIX, else runs with the owner's HOME
        std::string arrange;  // run by root once the owner has installed: "" for nothing
        std::string refusal;  // {p}: the prefix, {h}: the owner's home
        std::string advice;   // empty: none, the mate follows the words
        std::optional<RunAs> follower;
        bool owner_keeps_it;  // the owner's tree stays theirs (else it is handed to the mate)
    };
    const std::vector<Case> cases = {
        {"ORIKPKG_PREFIX names the owner's prefix", in_home, true, "",
         "{p} belongs to uid 2000: run this as that user, or ask them to share it with you",
         "setfacl -R -m u:2001:rwX {p}", owner, true},
        {"sudo -u kept the owner's HOME", in_home, false, "",
         "{p} belongs to uid 2000, and HOME ({h}) is not yours: set HOME to a home of yours (as sudo -H does), or "
         "run this as that user",
         "", std::nullopt, true},
        {"the ACL's mask hides the mate's entry", in_home, true, "setfacl -R -m u:2001:rwx {p} && chmod -R g-w {p}",
         "{p} belongs to uid 2000, and the mask of its ACL (r-x) hides the write its entry u:2001:rwx gives you: "
         "ask them to widen its ACL's mask and to work there under umask 002",
         "setfacl -R -m m::rwX {p}", owner, true},
        {"the owner's tree lies in the mate's own directory", in_mates, true, "",
         "{p} belongs to uid 2000: run this as that user, or make it yours", "sudo chown -R 2001 {p}", std::nullopt,
         false},
    };
    auto fill = [](std::string text, const fs::path& p, const fs::path& h) {
        for (auto [mark, with] : {std::pair{std::string("{p}"), p.string()}, std::pair{std::string("{h}"), h.string()}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), with);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.run_as(std::nullopt);
        for (const fs::path& dir : {home / "project", in_mates, mate_home / "project", mate_home / ".claude"})
            fs::remove_all(dir);
        ASSERT_TRUE(give_tree(home, THE_USER, THE_USER));
        fs::permissions(home, fs::perms(0755));
        if (c.prefix == in_mates) {
            fs::create_directories(in_mates);
            ASSERT_TRUE(give_tree(in_mates, THE_USER, THE_USER));
        }
        // The owner installs their package into their prefix.
        env.set("HOME", home.string());
        env.set("ORIKPKG_PREFIX", c.prefix.string());
        TestPackage tool;
        ASSERT_NO_FATAL_FAILURE(installed_as(owner, tool));
        if (!c.arrange.empty()) {
            ASSERT_EQ(env.run_program("/bin/sh", {"-c", fill(c.arrange, c.prefix, home)}).status, 0);
        }
        const Owners owners = others_entries({c.owner_keeps_it ? c.prefix : home / "project"}, TEAM_MATE);

        TestPackage other;
        other.slug = "other";
        pkgs.resolve_with(Json::array({pkgs.publish(other)}));
        auto install = [&] {
            env.run_as(mate);
            if (c.named) {
                env.set("HOME", mate_home.path().string());
            } else {
                env.unset("ORIKPKG_PREFIX");
            }
            RunResult r = env.run({"pkg", "install", "acme/other", "--json"});
            env.run_as(std::nullopt);
            return r;
        };
        RunResult r = install();
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string error = error_envelope(r)["data"].value("error", "");
        EXPECT_NE(error.find(fill(c.refusal, c.prefix, home)), std::string::npos) << r.err;
        if (c.advice.empty()) {
            EXPECT_EQ(advised_command(r), std::nullopt) << r.err;
            // The words followed: the mate's own HOME, as sudo -H gives it.
            env.set("HOME", mate_home.path().string());
            env.run_as(mate);
            r = env.run({"pkg", "install", "acme/other", "--json"});
            env.run_as(std::nullopt);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::exists(mate_home / "project" / "orik_modules" / "acme" / "other"));
            EXPECT_EQ(taken_from_them(owners), std::vector<std::string>{});
        } else {
            EXPECT_EQ(advised_command(r), fill(c.advice, c.prefix, home)) << r.err;
            EXPECT_EQ(
                run_advised(env, r, Follower(c.follower, c.follower ? std::optional<fs::path>(home) : std::nullopt)),
                0);
            EXPECT_EQ(taken_from_them(owners), std::vector<std::string>{});
            r = install();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::exists(c.prefix / "acme" / "other"));
        }
        if (c.owner_keeps_it) {
            // The owner's own uninstall of their own package goes through.
            env.set("HOME", home.string());
            env.set("ORIKPKG_PREFIX", c.prefix.string());
            env.run_as(owner);
            RunResult mine = env.run({"pkg", "uninstall", "acme/tool", "--json"});
            env.run_as(std::nullopt);
            EXPECT_EQ(mine.status, 0) << mine.err;
        }
        env.set("HOME", home.string());
        env.set("ORIKPKG_PREFIX", prefix.string());
    }
}

// A prefix its owner shares with a mate through an ACL, a default one for
// what is made in it too, where a module came out under the owner's umask
// with a mask that hides the mate's write: the mate's install of its next
// version is refused before anything is fetched or written, naming the
// module and its mask, not the whole prefix (where the mate's own entries
// would stand once anything were written, and the owner's setfacl would
// fail on them). Followed once, by the owner, the mate's install goes
// through, and every entry of the owner's stays theirs.
TEST_F(PrefixRefusal, AMaskHidingAModuleIsWidenedOnThatModuleBeforeAnythingChanges) {
    const RunAs owner{THE_USER, THE_USER, {}};
    const RunAs mate{TEAM_MATE, TEAM_MATE, {}};
    TempDir mate_home;
    ASSERT_TRUE(give_tree(mate_home.path(), TEAM_MATE, TEAM_MATE));
    const fs::path home = env.home();
    ASSERT_TRUE(give_tree(home, THE_USER, THE_USER));
    fs::permissions(home, fs::perms(0755));
    prefix = use_install_prefix(env, outside / "modules");
    fs::create_directories(prefix);
    ASSERT_TRUE(give_tree(prefix, THE_USER, THE_USER));
    ASSERT_EQ(env.run_program("/usr/bin/setfacl", {"-m", "u:2001:rwx,d:u:2001:rwx", prefix.string()}).status, 0);

    TestPackage tool;
    ASSERT_NO_FATAL_FAILURE(installed_as(owner, tool));
    const Owners owners = others_entries({prefix}, TEAM_MATE);

    tool.version = "1.1.0";
    pkgs.resolve_with(Json::array({pkgs.publish(tool)}));
    auto update = [&] {
        env.set("HOME", mate_home.path().string());
        env.run_as(mate);
        RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
        env.run_as(std::nullopt);
        env.set("HOME", home.string());
        return r;
    };
    RunResult r = update();
    EXPECT_EQ(r.status, 1) << r.err;
    const fs::path module = prefix / "acme" / "tool";
    EXPECT_NE(error_envelope(r)["data"].value("error", "").find(
                  module.string() + " belongs to uid 2000, and the mask of its ACL (r-x) hides the write its entry "
                                    "u:2001:rwx gives you"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(advised_command(r), "setfacl -R -m m::rwX " + module.string()) << r.err;
    // Nothing of the mate's was made, and nothing of the owner's replaced.
    EXPECT_EQ(others_entries({prefix}, THE_USER).size(), 0u);
    const Owners after = others_entries({prefix}, TEAM_MATE);
    EXPECT_TRUE(std::equal(owners.begin(), owners.end(), after.begin(), after.end(), [](const auto& a, const auto& b) {
        return a.first == b.first && a.second.ino == b.second.ino && a.second.uid == b.second.uid;
    }));

    EXPECT_EQ(run_advised(env, r, Follower(owner, home)), 0);
    EXPECT_EQ(taken_from_them(owners), std::vector<std::string>{});
    r = update();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(installed_state(prefix)["acme/tool"].value("version", ""), "1.1.0");
    EXPECT_EQ(taken_from_them(owners), std::vector<std::string>{});
}

}  // namespace
}  // namespace orik::test
