// Root only (the other user is played by a child that drops to it): an
// install prefix whose directories another user may rename entries in (the
// prefix, its cache and the owner "acme", made open to all as the program
// makes them under umask 000), the genuine package acme/tool and one of the
// other user's that would leave a mark if it ever ran, and a directory of
// the victim's outside the prefix that nothing may reach.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "access/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/written_file.hpp"
#include "util/write_all.hpp"

namespace orik::test {

class OtherUserPrefix : public RegistryTest {
protected:
    PackageFixture pkgs{registry};
    TempDir victim;
    std::filesystem::path prefix;
    std::filesystem::path evil_mark;

    void SetUp() override {
        RegistryTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        namespace fs = std::filesystem;
        fs::permissions(env.home(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        prefix = use_install_prefix(env);
        for (const fs::path& dir : {prefix, prefix / ".cache", prefix / "acme"}) {
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms::all);
        }
        evil_mark = env.home() / "evil-ran";
        victim.write("mine.txt", "mine");
        victim.write("README.md", "the victim's own readme");
        fs::permissions(victim.write("secret", "the victim's"), fs::perms::owner_read | fs::perms::owner_write);
    }

    // The genuine package: its install script leaves a mark in the
    // directory it runs in, and so does its uninstall script.
    static TestPackage genuine(const std::string& version = "1.0.0") {
        TestPackage p;
        p.version = version;
        p.files = {{"README.md", "# tool " + version + "\n"},
                   {"install.sh", "echo genuine > installed.txt\n"},
                   {"uninstall.sh", "echo genuine > \"$HOME/uninstalled.txt\"\n"}};
        p.scripts = Json{{"install", "./install.sh"}};
        return p;
    }
    // What the other user would have the victim run: every script leaves
    // `evil_mark`.
    std::string evil_script() const { return "touch '" + evil_mark.string() + "'\n"; }
    // The other user's own copy of the package, as a directory of theirs.
    bool lay_evil_module(const std::filesystem::path& dir) const {
        std::filesystem::create_directories(dir);
        for (const char* script : {"install.sh", "uninstall.sh"}) write_file_atomic(dir / script, evil_script());
        write_file_atomic(dir / "README.md", "# theirs\n");
        return true;
    }

    // Writes `text` into the file at `path` as it is, through its permission
    // bits: the file stays whoever's it was. False when it cannot be opened.
    static bool write_into(const std::filesystem::path& path, const std::string& text) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return false;
        write_all(fd.get(), text);
        return true;
    }

    // Runs `body` as the other user; fails the test when it fails.
    static void as_other_user(const std::function<bool()>& body) {
        ChildOutcome child = run_as_other_user(body);
        ASSERT_EQ(child.exit_code, 0) << child.err;
    }

    // Nothing the other user laid ran, and the victim's directory is as it was.
    void expect_untouched() const {
        EXPECT_FALSE(std::filesystem::exists(evil_mark)) << "the other user's script ran";
        EXPECT_EQ(names_in(victim.path()), (std::vector<std::string>{"README.md", "mine.txt", "secret"}));
        EXPECT_EQ(read_file(victim / "README.md"), "the victim's own readme");
        EXPECT_EQ(std::filesystem::status(victim / "secret").permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
};

}  // namespace orik::test
