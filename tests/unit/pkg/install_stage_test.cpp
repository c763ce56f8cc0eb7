// The records of the swaps beside module directories, and package scripts
// found and run below a module directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/open_below.hpp"
#include "commands/pkg/change/scripts.hpp"
#include "commands/pkg/change/swap_records.hpp"
#include "output.hpp"
#include "support/child_process.hpp"
#include "support/expect_error.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace orik::commands::pkg::change {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// Whether the change a record describes was never made good, against the
// installed state a later run reads: an install's while the state still
// records the package as it stood before, byte for byte; an uninstall's
// never (its script has run, and the next install puts the package in
// again).
TEST(SwapRecords, AChangeIsUnrecordedOnlyWhileTheStateStandsAsBefore) {
    struct Case {
        const char* what;
        std::string record;
        std::optional<std::string> recorded_now;  // acme/tool's version in the state, if any
        bool unrecorded;
    };
    const std::string upgrade = install_change("acme/tool", "1.0.0");
    const std::string fresh = install_change("acme/tool", std::nullopt);
    const std::vector<Case> cases = {
        {"an upgrade never recorded", upgrade, "1.0.0", true},
        {"an upgrade recorded since", upgrade, "2.0.0", false},
        {"a version that only begins alike", install_change("acme/tool", "1.0.0-rc"), "1.0.0", false},
        {"a backslash is a byte like any other", install_change("acme/tool", "1.0\\win"), "1.0\\win", true},
        {"a fresh install never recorded", fresh, std::nullopt, true},
        {"a fresh install recorded since", fresh, "2.0.0", false},
        {"an uninstall never recorded", uninstall_change("acme/tool"), "1.0.0", false},
        {"a record of no run's form", "not json", "1.0.0", false},
    };
    for (const Case& c : cases) {
        Json state = Json::object();
        if (c.recorded_now) state["acme/tool"] = Json{{"version", *c.recorded_now}};
        EXPECT_EQ(change_unrecorded(state, c.record), c.unrecorded) << c.what;
    }
}

TEST(Scripts, FoundOnlyBelowTheModuleAsTheUsersOwnFile) {
    TempDir dir, outside;
    outside.write("secret.sh", "echo secret");
    dir.write("mod/install.sh", "echo hi");
    dir.write("mod/bin/setup.sh", "echo setup");
    fs::create_directories(dir / "mod" / "adir");
    fs::create_symlink("bin/setup.sh", dir / "mod" / "inside.sh");
    fs::create_symlink(outside / "secret.sh", dir / "mod" / "out.sh");
    ::mkfifo((dir / "mod" / "pipe.sh").c_str(), 0600);
    UniqueFd module = open_dir(dir / "mod");
    struct Case {
        const char* relative;
        Script::Found outcome;
    };
    const std::vector<Case> cases = {
        {"install.sh", Script::found},       {"bin/setup.sh", Script::found}, {"inside.sh", Script::found},
        {"missing.sh", Script::missing},     {"install.sh/x", Script::missing}, {"out.sh", Script::escapes},
        {"../mod/install.sh", Script::escapes}, {"adir", Script::not_a_file}, {"pipe.sh", Script::not_a_file},
    };
    for (const Case& c : cases) EXPECT_EQ(open_script(module.get(), c.relative).outcome, c.outcome) << c.relative;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir / "mod" / "install.sh").c_str(), test::OTHER_USER, test::OTHER_USER), 0);
        EXPECT_EQ(open_script(module.get(), "install.sh").outcome, Script::not_own);
    }
}

// bash opens the script by its name (its full one where no directory above
// is open to others either), where no one else can change what that name
// holds, so that the script finds itself; elsewhere it reads the descriptor
// that was checked. Either way the file stays as the package shipped it.
TEST(Scripts, RunInTheModuleDirectoryAsShippedAndReportTheExitStatus) {
    TempDir dir;
    fs::path script =
        dir.write("mod/install.sh", "pwd > where.txt\necho \"$0|${BASH_SOURCE[0]}\" > name.txt\necho out\necho err >&2\n");
    ::chmod(script.c_str(), 0600);
    UniqueFd module = open_dir(dir / "mod");
    auto run = [&](const char* name) {
        Script found = open_script(module.get(), name);
        ASSERT_EQ(found.outcome, Script::found);
        run_script(found, module.get(), "/shown", false);
    };
    output::JSON_MODE = true;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run("install.sh");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    output::JSON_MODE = false;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "out\nerr\n");
    EXPECT_EQ(read_file(dir / "mod" / "where.txt"), fs::canonical(dir / "mod").string() + "\n");
    const std::string full = fs::canonical(dir / "mod").string() + "/install.sh";
    EXPECT_EQ(read_file(dir / "mod" / "name.txt"), full + "|" + full + "\n");
    struct stat st{};
    ::stat(script.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Others may rename entries above the module: its full path could lead
    // elsewhere, the name inside it cannot.
    fs::permissions(dir.path(), fs::perms::all);
    run("install.sh");
    EXPECT_EQ(read_file(dir / "mod" / "name.txt"), "./install.sh|./install.sh\n");

    fs::permissions(dir / "mod", fs::perms::all);
    run("install.sh");
    EXPECT_EQ(read_file(dir / "mod" / "name.txt").rfind("/shown/install.sh|/proc/", 0), 0u)
        << read_file(dir / "mod" / "name.txt");

    dir.write("mod/fail.sh", "exit 3\n");
    expect_error([&] { run("fail.sh"); }, "script exited with exit status: 3: /shown/fail.sh");
}

}  // namespace
}  // namespace orik::commands::pkg::change
