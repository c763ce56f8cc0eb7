// Root standing in for `sudo` with HOME kept, in the home of the user: what
// it rewrites or makes there is theirs, so their own runs go on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "support/advised_command.hpp"
#include "support/child_process.hpp"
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

const RunAs kUser{THE_USER, THE_USER, {}};

class SudoHomeKept : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        use_install_prefix(env);
        ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));
    }
    RunResult run_as_user(const std::vector<std::string>& args) { return run_as_user_program(binary_path(), args); }
    RunResult run_as_user_program(const std::string& program, const std::vector<std::string>& args) {
        env.run_as(kUser);
        RunResult r = env.run_program(program, args);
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

// A root step wrote the configuration file in the user's configuration
// directory: the user's next run says whose the file is, and the one
// command it gives hands back all the user needs to read it and save it
// again.
TEST_F(SudoHomeKept, AConfigurationRootLeftIsHandedBackInOneCommand) {
    const std::filesystem::path file = env.config_path();
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));
    write_file_atomic(file, "{\"api_token\": \"root's\"}");
    std::filesystem::permissions(file, std::filesystem::perms(0600));

    RunResult r = run_as_user({"config", "show", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string error = r.err_json()["data"]["error"];
    EXPECT_EQ(error, "Failed to read config at " + file.string() + ": Permission denied (os error 13); " +
                         file.string() + " belongs to root: make it yours, or run this as root");
    EXPECT_EQ(advised_command(r), "sudo chown 2000 " + file.string());
    ASSERT_EQ(run_advised(env, r, kUser), 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"config", "show", "--json"}, {"auth", "logout", "--json"}, {"auth", "token", "--set", "tok", "--json"}}) {
        r = run_as_user(args);
        EXPECT_EQ(r.status, 0) << joined(args) << "\n" << r.err;
    }
    EXPECT_EQ(parse_or_discarded(env.read_config())["api_token"], "tok");
}

// The user's configuration directory is a link of theirs into a dotfiles
// tree that root owns (made by a root step, or by root's own run with HOME
// kept): the command advised names the directory the link leads to, since
// `chown -R` given the link changes the link alone, and followed once it
// lets the user read and save the configuration.
TEST_F(SudoHomeKept, AConfigurationBehindTheUsersLinkIsHandedBackInOneCommand) {
    const fs::path file = env.config_path();
    const fs::path link = file.parent_path();
    TempDir dotfiles;
    fs::permissions(dotfiles.path(), fs::perms(0755));
    const fs::path behind = dotfiles / "orik-wiki";
    struct Case {
        const char* what;
        bool file;  // root's run saved the configuration there
    };
    for (const Case& c : {Case{"root's file in root's directory", true}, Case{"root's directory alone", false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(behind);
        fs::remove_all(link);
        fs::create_directories(behind);
        if (c.file) {
            write_file_atomic(behind / "config.json", "{\"api_token\": \"root's\"}");
            fs::permissions(behind / "config.json", fs::perms(0600));
        }
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(behind, link);
        ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));

        RunResult r = run_as_user({"auth", "token", "--set", "tok", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(advised_command(r), "sudo chown -R 2000 " + behind.string()) << r.err;
        EXPECT_EQ(rounds_until_it_works(env, [&] { return run_as_user({"auth", "token", "--set", "tok", "--json"}); },
                                        kUser),
                  1);
        r = run_as_user({"config", "show", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(parse_or_discarded(read_file(behind / "config.json"))["api_token"], "tok");
    }
}

// What root makes in the user's home is the user's, as a file it rewrites
// there stays theirs: the directories on the way to its places (the
// configuration directory, which the usage report's stamp makes too; the
// skills directory; the prefix, its cache and an owner's directory in it),
// so that the user's other programs still make their own directories beside
// them, and the files it makes there, so that the user's own runs read and
// replace them (the configuration, the stamp, the prefix's state files, its
// install lock, the key pin and the cached tarball).
TEST_F(SudoHomeKept, WhatRootMakesInTheHomeIsTheUsers) {
    PackageFixture pkgs{registry};
    TestPackage with_skill;
    with_skill.files["skills/helper/SKILL.md"] = "helps\n";
    pkgs.resolve_with(Json::array({pkgs.publish(with_skill)}));
    pkgs.serve_key();
    registry.on("GET", "/health", Reply::json(200, {{"ok", true}}));
    registry.on("POST", "/api/telemetry", Reply::empty(204));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> made;  // below the home
        bool report = false;            // with the usage report on
    };
    const std::vector<Case> cases = {
        {"saving the configuration",
         {"config", "set-token", "t"},
         {".config", ".config/orik-wiki", ".config/orik-wiki/config.json"}},
        {"the usage report's stamp",
         {"health"},
         {".config", ".config/orik-wiki", ".config/orik-wiki/telemetry-stamp.json"},
         true},
        {"installing a package with a skill",
         {"pkg", "install", "acme/tool"},
         {".claude", ".claude/skills", "modules", "modules/.cache", "modules/acme", "modules/.install.lock",
          "modules/.installed.json", "modules/.lock.json", "modules/.cache/registry-keys.json",
          "modules/.cache/acme__tool-1.0.0.tgz"}},
    };
    const std::filesystem::path home = env.home();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* top : {".config", ".claude", "modules"}) std::filesystem::remove_all(home / top);
        if (c.report) {
            env.unset("ORIK_RAVU_NO_TELEMETRY");
            env.set("ORIK_RAVU_TOKEN", "tok");
        }
        RunResult r = env.run(c.args);
        env.set("ORIK_RAVU_NO_TELEMETRY", "1");
        env.unset("ORIK_RAVU_TOKEN");
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& made : c.made) {
            struct stat st {};
            ASSERT_EQ(::lstat((home / made).c_str(), &st), 0) << made;
            EXPECT_EQ(st.st_uid, THE_USER) << made;
            EXPECT_EQ(st.st_gid, THE_USER) << made;
            if (!S_ISDIR(st.st_mode)) continue;
            RunResult mine = run_as_user_program("/bin/mkdir", {(home / made / "another-programs").string()});
            EXPECT_EQ(mine.status, 0) << made << ": " << mine.err;
        }
    }
}

// Root installed into the user's prefix first, making its install lock: the
// user's own install takes that lock, without a word about it, and so
// clears what a killed run of theirs left in the prefix.
TEST_F(SudoHomeKept, TheUsersInstallTakesTheLockRootMade) {
    PackageFixture pkgs{registry};
    pkgs.resolve_with(Json::array({pkgs.publish(TestPackage{})}));
    pkgs.serve_key();
    const std::filesystem::path prefix = env.home() / "modules";
    RunResult root = env.run({"pkg", "install", "acme/tool", "--json"});
    ASSERT_EQ(root.status, 0) << root.err;

    const std::filesystem::path left = prefix / fmt::format("..installed.json.tmp-{}-0000000000000000", ended_process_id());
    write_file_atomic(left, "{}");
    ASSERT_EQ(::chown(left.c_str(), THE_USER, THE_USER), 0);
    RunResult r = run_as_user({"pkg", "install", "acme/tool", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("install lock"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(left)) << "the sweep that runs under the lock";
}

}  // namespace
}  // namespace orik::test
