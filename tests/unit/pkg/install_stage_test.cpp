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

// What a later run in a prefix does with the swap of a change by its record,
// against that prefix's installed state: undone while the state holds for
// the package exactly what it held before the change, left where another
// prefix's run made it, dropped otherwise. An earlier version's records,
// which name no prefix, are read by what they hold: an install's version,
// an uninstall's package.
TEST(SwapRecords, AChangeIsUndoneOnlyByItsPrefixWhileTheStateStandsAsBefore) {
    const std::string prefix = "the prefix";
    const Json v1 = {{"version", "1.0.0"}, {"integrity", "sha256-a"}};
    struct Case {
        const char* what;
        std::string record;
        std::optional<Json> recorded_now;  // acme/tool's record in the state, if any
        SwapVerdict verdict;
    };
    const std::string upgrade = change_record(prefix, "acme/tool", &v1);
    const std::string fresh = change_record(prefix, "acme/tool", nullptr);
    const std::vector<Case> cases = {
        {"a change never recorded", upgrade, v1, SwapVerdict::undo},
        {"an upgrade recorded since", upgrade, Json{{"version", "2.0.0"}}, SwapVerdict::drop},
        {"the same version recorded again since", upgrade, Json{{"version", "1.0.0"}, {"integrity", "sha256-b"}},
         SwapVerdict::drop},
        {"an uninstall recorded since", upgrade, std::nullopt, SwapVerdict::drop},
        {"a fresh install never recorded", fresh, std::nullopt, SwapVerdict::undo},
        {"a fresh install recorded since", fresh, v1, SwapVerdict::drop},
        {"another prefix's change", change_record("another prefix", "acme/tool", &v1), v1, SwapVerdict::leave},
        {"an earlier version's upgrade never recorded", R"(["acme/tool","1.0.0"])", v1, SwapVerdict::undo},
        {"an earlier version's upgrade recorded since", R"(["acme/tool","1.0.0"])", Json{{"version", "2.0.0"}},
         SwapVerdict::drop},
        {"an earlier version's version that only begins alike", R"(["acme/tool","1.0.0-rc"])", v1,
         SwapVerdict::drop},
        {"an earlier version's fresh install never recorded", R"(["acme/tool",null])", std::nullopt,
         SwapVerdict::undo},
        {"an earlier version's uninstall never recorded", R"({"uninstalled":"acme/tool"})", v1, SwapVerdict::undo},
        {"an earlier version's uninstall recorded since", R"({"uninstalled":"acme/tool"})", std::nullopt,
         SwapVerdict::drop},
        {"a record of no run's form", "not json", v1, SwapVerdict::drop},
    };
    for (const Case& c : cases) {
        Json state = Json::object();
        if (c.recorded_now) state["acme/tool"] = *c.recorded_now;
        EXPECT_EQ(judge_change(prefix, state, c.record), c.verdict) << c.what;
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
