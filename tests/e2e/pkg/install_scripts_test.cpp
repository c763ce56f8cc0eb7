// `pkg install` scripts and unpacked files: optional packages, script
// switches and sudo, script paths, modes and owners of what is unpacked.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "e2e/pkg/install_fixture.hpp"
#include "support/fd_listing.hpp"
#include "support/read_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

TEST_F(PkgInstall, AnOptionalPackageThatFailsIsSkipped) {
    pkgs.serve_key();
    pkgs.serve_tarball(lib_entry);
    TestPackage broken = lib_package();
    broken.slug = "extra";
    broken.optional = true;
    Json extra = pkgs.publish(broken);
    extra["integrity"] = "sha256-" + std::string(64, 'f');
    pkgs.resolve_with(Json::array({extra, lib_entry}));
    RunResult r = env.run({"pkg", "install", "acme/lib", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("skip optional acme/extra: integrity check failed for acme/extra@1.0.0: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out_json()["data"]["count"], 1);
    Json lock = Json::parse(state(".lock.json"));
    EXPECT_EQ(lock["order"], Json::array({"acme/lib"}));
    EXPECT_EQ(lock["resolved"], Json::array({lib_entry}));
}

TEST_F(PkgInstall, ScriptsRunUnderARelativePrefix) {
    serve_both();
    // The prefix is relative to the working directory; the script still runs
    // from its module directory by an absolute path.
    fs::create_directories(env.home() / "work");
    env.set_cwd(env.home() / "work");
    use_install_prefix(env, "mods");
    RunResult r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(env.home() / "work" / "mods" / "acme" / "app" / "marker.txt"), "installed\n");
    EXPECT_TRUE(fs::exists(env.home() / "work" / "mods" / ".installed.json"));

    use_install_prefix(env, "");
    r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(env.home() / "work" / "acme" / "app" / "marker.txt"), "installed\n");
    EXPECT_TRUE(fs::exists(env.home() / "work" / ".lock.json"));
}

TEST_F(PkgInstall, APrefixReachedThroughALinkStillContainsAMissingScript) {
    serve_both();
    fs::create_directories(env.home() / "real");
    fs::create_directory_symlink(env.home() / "real", env.home() / "link");
    use_install_prefix(env, env.home() / "link" / "mods");
    TestPackage p = app_package();
    p.scripts = {{"install", "./install.sh"}, {"postinstall", "missing.sh"}};
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(p)}));
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(env.home() / "real" / "mods" / "acme" / "app" / "marker.txt"), "installed\n");
}

TEST_F(PkgInstall, ScriptSwitchesAndSudo) {
    serve_both();
    // A stub sudo records how it was called and runs the rest.
    TempDir bin;
    bin.write("sudo", "#!/bin/sh\necho \"$@\" >> \"$HOME/sudo.log\"\nexec \"$@\"\n");
    fs::permissions(bin / "sudo", fs::perms::owner_all);
    env.set("PATH", (bin.path()).string() + ":/usr/bin:/bin");
    TestPackage p = app_package();
    p.needs_sudo = true;
    p.scripts = {{"install", "././install.sh"}, {"postinstall", "missing.sh"}};
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(p)}));

    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "skipped acme/app install script: needs root. Re-run with --allow-sudo (or ORIK_RAVU_ALLOW_SUDO=1).\n"
              "skipped acme/app postinstall script: needs root. Re-run with --allow-sudo (or ORIK_RAVU_ALLOW_SUDO=1).\n");
    EXPECT_TRUE(Json::parse(state(".installed.json"))["acme/app"]["needs_sudo"].get<bool>());
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app" / "marker.txt"));

    fs::remove(prefix / ".installed.json");
    env.set("ORIK_RAVU_ALLOW_SUDO", "1");
    r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Where no one else may change a directory on the way to the script,
    // bash opens it by its full name, as the kernel names it.
    EXPECT_EQ(read_file(env.home() / "sudo.log"),
              "bash " + fs::canonical(prefix).string() + "/acme/app/install.sh\n");
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "marker.txt"), "installed\n");

    // Under umask 000 others may lay names in the module: bash reads the
    // script this process holds, through its /proc entry (sudo keeps no
    // other descriptor), and takes the script's path for $0.
    fs::remove_all(prefix);
    fs::remove(env.home() / "sudo.log");
    p.top_open_to_all = true;
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(p)}));
    env.set_umask(0);
    r = env.run({"pkg", "install", "acme/app", "--json"});
    env.set_umask(std::nullopt);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sudo_log = read_file(env.home() / "sudo.log");
    std::smatch called;
    ASSERT_TRUE(std::regex_match(sudo_log, called, std::regex("bash -c \\. /proc/[0-9]+/fd/[0-9]+ (.*)\n"))) << sudo_log;
    EXPECT_EQ(called[1], (prefix / "acme" / "app" / "install.sh").string());
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "marker.txt"), "installed\n");

    fs::remove(prefix / ".installed.json");
    fs::remove(prefix / "acme" / "app" / "marker.txt");
    env.set("ORIKPKG_IGNORE_SCRIPTS", "1");
    r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app" / "marker.txt"));
    EXPECT_TRUE(fs::exists(skills() / "app" / "SKILL.md")) << "skills are delivered without scripts too";
}

// Scripts find themselves and what lies beside them as scripts commonly
// do, by BASH_SOURCE or $0 from where they lie: install, postinstall in a
// directory of its own, and uninstall. Each is left as the package shipped
// it (bash reads it; it needs no execute bit).
TEST_F(PkgInstall, AScriptFindsItselfAndWhatLiesBesideIt) {
    auto finds_itself = [](const std::string& beside) {
        return "set -e\n"
               "here=\"$(cd \"$(dirname \"${BASH_SOURCE[0]}\")\" && pwd)\"\n"
               "printf '%s|%s|%s\\n' \"$0\" \"${BASH_SOURCE[0]}\" \"$here\" >> \"$HOME/seen\"\n"
               "cat \"$(dirname \"$0\")/" +
               beside + "\" >> \"$HOME/seen\"\n";
    };
    TestPackage p;
    p.slug = "finder";
    p.files = {{"install.sh", finds_itself("data.txt")},
               {"data.txt", "beside install\n"},
               {"scripts/post.sh", finds_itself("more.txt")},
               {"scripts/more.txt", "beside post\n"},
               {"uninstall.sh", finds_itself("data.txt")}};
    p.scripts = {{"install", "./install.sh"}, {"postinstall", "scripts/post.sh"}};
    pkgs.serve_key();
    pkgs.resolve_with(Json::array({pkgs.publish(p)}));
    const fs::path module = prefix / "acme" / "finder";

    RunResult r = env.run({"pkg", "install", "acme/finder"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* script : {"install.sh", "scripts/post.sh", "uninstall.sh"})
        EXPECT_EQ(fs::status(module / script).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
            << script;
    r = env.run({"pkg", "uninstall", "acme/finder"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string at = fs::canonical(prefix).string() + "/acme/finder";
    auto seen = [&](const std::string& script) { return at + "/" + script + "|" + at + "/" + script + "|"; };
    EXPECT_EQ(slurp(env.home() / "seen"), seen("install.sh") + at + "\nbeside install\n" + seen("scripts/post.sh") +
                                              at + "/scripts\nbeside post\n" + seen("uninstall.sh") + at +
                                              "\nbeside install\n");
}

// In JSON mode a script's output goes to standard error as it is written,
// in the order written, never held: standard output carries the envelope
// alone.
TEST_F(PkgInstall, InJsonModeAScriptsOutputGoesToStandardErrorAsWritten) {
    TestPackage p = lib_package();
    p.files["install.sh"] = "echo one >&2\necho two\necho three >&2\n";
    p.scripts = {{"install", "./install.sh"}};
    pkgs.serve_key();
    pkgs.resolve_with(Json::array({pkgs.publish(p)}));
    RunResult r = env.run({"pkg", "install", "acme/lib", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "one\ntwo\nthree\n");
    EXPECT_EQ(r.out_json()["data"]["count"], 1) << r.out;
}

// A package's script starts with the standard streams alone: not the run's
// connection to the registry, which over plain HTTP it could read and write,
// nor any other descriptor of the run's.
TEST_F(PkgInstall, AScriptGetsTheStandardStreamsAlone) {
    TempDir seen;
    pkgs.serve_key();
    pkgs.serve_tarball(lib_entry);
    TestPackage p = app_package();
    p.files["install.sh"] = exec_fd_lister(seen / "fds");
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(p)}));
    RunResult r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string listing = slurp(seen / "fds");
    EXPECT_EQ(listed_fds(listing), (std::vector<int>{0, 1, 2})) << listing;
}

// A script path that leads out of the module, however it is written, is
// refused under its kind with the path as the entry gave it.
TEST_F(PkgInstall, AScriptPathOutsideTheModuleIsRefused) {
    serve_both();
    pkgs.resolve_with(Json::array({lib_entry}));
    ASSERT_EQ(env.run({"pkg", "install", "acme/lib"}).status, 0);
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {"install", "../lib/lib.txt"},
        {"postinstall", "./../lib/lib.txt"},
        {"install", (prefix / "acme" / "lib" / "lib.txt").string()},
    };
    for (const auto& [kind, path] : scripts) {
        SCOPED_TRACE(kind + " " + path);
        TestPackage p = app_package();
        p.scripts = {{kind, path}};
        pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(p)}));
        RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"],
                  fmt::format("{} script path '{}' escapes the module directory", kind, path));
        EXPECT_FALSE(fs::exists(prefix / "acme" / "app"));
        EXPECT_EQ(read_file(prefix / "acme" / "lib" / "lib.txt"), "lib v1\n");
        EXPECT_EQ(fs::status(prefix / "acme" / "lib" / "lib.txt").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
    }
}

// Installed as root, tar restores what the archive says unless told not to:
// a foreign owner, set-id bits and a world-writable package root.
TEST_F(PkgInstall, UnpackedFilesKeepNoForeignOwnerOrSpecialModeBits) {
    pkgs.serve_key();
    TempDir work;
    fs::create_directories(work / "pkg/bin");
    work.write("pkg/bin/tool", "#!/bin/sh\n");
    ::chmod((work / "pkg/bin/tool").c_str(), 06777);
    ::chmod((work / "pkg").c_str(), 0777);
    ProcessOptions quiet;
    quiet.capture_stdout = quiet.capture_stderr = true;
    ASSERT_TRUE(run_process({"tar", "czf", (work / "t.tgz").string(), "--owner=+4321", "--group=+4321", "-C",
                             (work / "pkg").string(), "."},
                            quiet)
                    .success());
    TestPackage p;
    p.slug = "odd";
    pkgs.resolve_with(Json::array({pkgs.publish_bytes(p, read_file(work / "t.tgz"))}));

    mode_t old_mask = ::umask(022);
    RunResult r = env.run({"pkg", "install", "acme/odd"});
    ::umask(old_mask);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const fs::path& path : {prefix / "acme" / "odd", prefix / "acme" / "odd" / "bin" / "tool"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, ::geteuid()) << path;
        EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_IWOTH), 0u) << path << std::oct << " mode " << st.st_mode;
    }
}

}  // namespace
}  // namespace orik::test
