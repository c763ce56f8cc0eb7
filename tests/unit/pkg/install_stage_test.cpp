// Stages beside module directories, what killed runs leave in them, and
// package scripts found and run below a module directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "commands/pkg/install/internal.hpp"
#include "commands/pkg/install/stage.hpp"
#include "output.hpp"
#include "support/child_process.hpp"
#include "support/expect_error.hpp"
#include "support/held_renames.hpp"
#include "support/temp_dir.hpp"
#include "util/whose.hpp"

namespace orik::commands::pkg::install {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::TempDir;

// Writes `content` to `name` in the open directory `dir`.
void put(int dir, const char* name, const std::string& content) {
    UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
}

TEST(Stage, PlacesANewModuleAndPutsBackWhatItReplaced) {
    TempDir dir;
    UniqueFd owner = open_dir(dir.path());
    {
        Stage fresh(owner.get(), dir.path(), "tool");
        put(fresh.make_tree(), "v", "1.0.0");
        fresh.place(std::nullopt);
        EXPECT_FALSE(fresh.replaced());
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tool"}) << "the stage goes once dropped";

    // Parked in between, as a run parks each package's stage, or not.
    for (bool parked : {false, true}) {
        SCOPED_TRACE(parked ? "parked" : "held");
        Stage upgrade(owner.get(), dir.path(), "tool");
        put(upgrade.make_tree(), "v", "2.0.0");
        upgrade.place("1.0.0");
        EXPECT_TRUE(upgrade.replaced());
        EXPECT_EQ(read_file(dir / "tool" / "v"), "2.0.0");
        if (parked) upgrade.park();
        upgrade.undo();
        EXPECT_EQ(read_file(dir / "tool" / "v"), "1.0.0");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tool"}) << "the stages go once dropped";

    // Undone, a fresh module goes.
    Stage other(owner.get(), dir.path(), "other");
    other.make_tree();
    other.place(std::nullopt);
    EXPECT_TRUE(fs::is_directory(dir / "other"));
    other.undo();
    EXPECT_FALSE(fs::exists(dir / "other"));
}

// Another user who may add entries to the owner directory (open to all
// under the sticky bit) tries to take the module's name at each moment a run
// renames something into that directory, as the run places an upgrade and
// then undoes it. Exchanged, the name is never empty at such a moment, and
// both go through. On a file system that cannot exchange entries they take
// it while the replaced module is aside: placing fails naming them, and
// that module is kept beside the name rather than removed with the stage.
TEST(Stage, TheModulesNameIsNeverLeftEmptyAndWhatItHeldNeverLost) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    if (!test::renames_can_be_held()) GTEST_SKIP() << "this machine lets no test hold a rename";
    for (bool can_exchange : {true, false}) {
        SCOPED_TRACE(can_exchange ? "exchanged" : "on a file system that cannot exchange");
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        dir.write("tool/v", "1.0.0");
        test::ChildOutcome child = test::run_in_child([&] {
            UniqueFd owner = open_dir(dir.path());
            Stage stage(owner.get(), dir.path(), "tool");
            put(stage.make_tree(), "v", "2.0.0");
            int held = 0, taken = 0;
            auto take_the_name = [&] {
                ++held;
                if (::mkdirat(owner.get(), "tool", 0755) != 0) return;
                ++taken;
                ::fchownat(owner.get(), "tool", test::OTHER_USER, test::OTHER_USER, AT_SYMLINK_NOFOLLOW);
            };
            if (!test::hold_renames({owner.get(), take_the_name, !can_exchange})) return 99;
            std::string said;
            try {
                stage.place("1.0.0");
                said = "placed " + read_file(dir / "tool" / "v");
                if (std::optional<std::string> kept = stage.undo()) said += "; " + *kept;
            } catch (const Error& e) {
                said = e.text();
            }
            std::fprintf(stderr, "held %d, taken %d: %s", held, taken, said.c_str());
            return 0;
        });
        std::vector<std::string> left = names_in(dir.path());
        if (can_exchange) {
            EXPECT_EQ(child.err, "held 2, taken 0: placed 2.0.0") << "placed, then undone, one exchange each";
            EXPECT_EQ(left, std::vector<std::string>{"tool"});
            EXPECT_EQ(read_file(dir / "tool" / "v"), "1.0.0") << "undone";
            continue;
        }
        ASSERT_EQ(left.size(), 2u) << child.err;
        const std::string kept = left[1];
        EXPECT_TRUE(kept.starts_with("tool.kept-")) << kept;
        EXPECT_EQ(read_file(dir / kept / "v"), "1.0.0");
        EXPECT_TRUE(names_in(dir / "tool").empty()) << "theirs, as they made it";
        const std::string at = (dir / "tool").string();
        // Held as the new module was renamed in, and as the old one was kept.
        EXPECT_EQ(child.err, fmt::format("held 2, taken 1: {} belongs to {}, and {} has the sticky bit: only its "
                                         "owner may replace or remove it there -- run this as that user, or have "
                                         "them remove it; the module that stood at {} could not be put back there "
                                         "and is kept at {} -- move it back once that name is free",
                                         at, user_name(test::OTHER_USER), dir.path().string(), at,
                                         (dir / kept).string()));
    }
}

// A run killed after it placed an upgrade, before it recorded it, leaves
// the module directory it replaced in its stage: in a forked child that ends
// without cleaning up, as a killed run would. Killed just before its
// exchange, it leaves the tree it unpacked where that module would wait.
enum class Killed { after_placing, before_exchange };
void killed_upgrade(const fs::path& owner_dir, const std::string& recorded, bool as_other_user = false,
                    Killed when = Killed::after_placing) {
    test::ChildOutcome child = test::run_in_child([&] {
        if (as_other_user && !test::become_other_user()) return 1;
        UniqueFd owner = open_dir(owner_dir);
        Stage stage(owner.get(), owner_dir, "tool");
        put(stage.make_tree(), "v", "killed run's");
        if (when == Killed::before_exchange && !test::hold_renames({owner.get(), [] { ::_exit(0); }})) return 1;
        stage.place(recorded);
        ::_exit(0);
    });
    ASSERT_EQ(child.exit_code, 0) << child.err;
}

TEST(Leftovers, AKilledRunsUpgradeIsUndoneOnlyByItsOwnUserAndWhileUnrecorded) {
    struct Case {
        const char* what;
        std::string recorded_then;  // what the state recorded when the run was killed
        std::string recorded_now;
        bool other_user;
        std::string module_holds;
        Killed when = Killed::after_placing;
    };
    const std::vector<Case> cases = {
        {"never recorded", "1.0.0", "1.0.0", false, "1.0.0"},
        {"recorded since", "1.0.0", "killed run's", false, "killed run's"},
        {"a version that only begins alike", "1.0.0-rc", "1.0.0", false, "killed run's"},
        {"a backslash is a byte like any other", "1.0\\win", "1.0\\win", false, "1.0\\win"},
        {"another user's stage", "1.0.0", "1.0.0", true, "killed run's"},
        {"killed before its exchange", "1.0.0", "1.0.0", false, "1.0.0", Killed::before_exchange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_user && ::geteuid() != 0) continue;
        if (c.when == Killed::before_exchange && !test::renames_can_be_held()) continue;
        TempDir dir;
        // Open to the other user's run, under the sticky bit: where anyone
        // may rename this user's entries, no stage is taken back at all.
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        dir.write("tool/v", c.recorded_then);
        if (c.other_user) {
            ASSERT_EQ(::chown((dir / "tool").c_str(), test::OTHER_USER, test::OTHER_USER), 0);
        }
        killed_upgrade(dir.path(), c.recorded_then, c.other_user, c.when);
        dir.write("toolbox/v", "another module");
        // A run still going (this process) keeps its stage.
        UniqueFd owner = open_dir(dir.path());
        Stage live(owner.get(), dir.path(), "toolbox");
        live.make_tree();

        Leftovers run;
        EXPECT_EQ(run.settle("", owner.get(), dir.path(), "tool", c.recorded_now), std::nullopt);
        run.sweep("", owner.get());
        EXPECT_EQ(read_file(dir / "tool" / "v"), c.module_holds);
        std::vector<std::string> left = names_in(dir.path());
        EXPECT_EQ(left.size(), c.other_user ? 4u : 3u) << fmt::format("{}", fmt::join(left, " "));
    }
}

// A killed run's upgrade whose name another user has taken since (the
// sticky bit keeps their entry theirs) cannot go back: the module it
// replaced is kept beside the name, the note says where, and the sweep
// leaves it.
TEST(Leftovers, AModuleThatCannotGoBackIsKeptBesideItsName) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    dir.write("tool/v", "1.0.0");
    killed_upgrade(dir.path(), "1.0.0");
    fs::remove_all(dir / "tool");
    test::ChildOutcome laid = test::run_as_other_user([&] { return fs::create_directory(dir / "tool"); });
    ASSERT_EQ(laid.exit_code, 0) << laid.err;

    UniqueFd owner = open_dir(dir.path());
    Leftovers run;
    std::optional<std::string> note = run.settle("", owner.get(), dir.path(), "tool", "1.0.0");
    run.sweep("", owner.get());
    std::vector<std::string> left = names_in(dir.path());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(left[1].starts_with("tool.kept-")) << left[1];
    EXPECT_EQ(read_file(dir / left[1] / "v"), "1.0.0");
    ASSERT_TRUE(note);
    EXPECT_NE(note->find(" is kept at " + (dir / left[1]).string() + " -- "), std::string::npos) << *note;
}

TEST(Leftovers, AKilledFreshInstallLeavesNothingToPutBack) {
    TempDir dir;
    killed_upgrade(dir.path(), "1.0.0");
    fs::remove_all(dir / "tool");
    UniqueFd owner = open_dir(dir.path());
    Leftovers run;
    run.settle("", owner.get(), dir.path(), "other", "1.0.0");
    run.sweep("", owner.get());
    EXPECT_TRUE(names_in(dir.path()).empty());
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
}  // namespace orik::commands::pkg::install
