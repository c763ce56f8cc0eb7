// Swaps beside module directories, what killed runs leave in them, and
// package scripts found and run below a module directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "commands/pkg/change/scripts.hpp"
#include "commands/pkg/change/stages.hpp"
#include "commands/pkg/change/swap_records.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "support/child_process.hpp"
#include "support/expect_error.hpp"
#include "support/held_renames.hpp"
#include "support/temp_dir.hpp"
#include "util/whose.hpp"

namespace orik::commands::pkg::change {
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

// The identity of the prefix the records below are made in.
const std::string kPrefix = "the prefix";

// The record of a change to `package` of a run in kPrefix, the installed
// state recording it at `version` until then (nothing: not at all).
std::string record_of(const std::string& package, const std::optional<std::string>& version) {
    const Json before = version ? Json{{"version", *version}} : Json();
    return change_record(kPrefix, package, version ? &before : nullptr);
}

// The stage an install makes in the owner directory `owner` (at `shown`).
std::unique_ptr<SwapDir> stage_in(int owner, const fs::path& shown) {
    return std::make_unique<SwapDir>(owner, shown, kStageTag, "module");
}

TEST(Swap, PlacesANewModuleAndPutsBackWhatItReplaced) {
    TempDir dir;
    UniqueFd owner = open_dir(dir.path());
    {
        auto stage = stage_in(owner.get(), dir.path());
        Swap fresh(*stage, "tool", record_of("acme/tool", std::nullopt));
        put(fresh.make_dir(), "v", "1.0.0");
        fresh.place();
        EXPECT_FALSE(fresh.replaced());
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tool"}) << "the stage goes once dropped";

    // Parked in between, as a run parks each package's swap, or not.
    for (bool parked : {false, true}) {
        SCOPED_TRACE(parked ? "parked" : "held");
        auto stage = stage_in(owner.get(), dir.path());
        Swap upgrade(*stage, "tool", record_of("acme/tool", "1.0.0"));
        put(upgrade.make_dir(), "v", "2.0.0");
        upgrade.place();
        EXPECT_TRUE(upgrade.replaced());
        EXPECT_EQ(read_file(dir / "tool" / "v"), "2.0.0");
        if (parked) upgrade.park();
        upgrade.undo();
        EXPECT_EQ(read_file(dir / "tool" / "v"), "1.0.0");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tool"}) << "the stages go once dropped";

    // Undone, a fresh module goes, and a module taken away comes back.
    auto stage = stage_in(owner.get(), dir.path());
    Swap other(*stage, "other", record_of("acme/other", std::nullopt));
    other.make_dir();
    other.place();
    EXPECT_TRUE(fs::is_directory(dir / "other"));
    other.undo();
    EXPECT_FALSE(fs::exists(dir / "other"));
    Swap removal(*stage, "tool", record_of("acme/tool", "1.0.0"));
    EXPECT_TRUE(removal.take());
    EXPECT_FALSE(fs::exists(dir / "tool"));
    removal.undo();
    EXPECT_EQ(read_file(dir / "tool" / "v"), "1.0.0");
    EXPECT_FALSE(Swap(*stage, "other", record_of("acme/other", "1.0.0")).take()) << "nothing stands there";
}

// Another user who may add entries to the owner directory (open to all
// under the sticky bit) tries to take the module's name at each moment a run
// renames something into that directory, as the run places an upgrade and
// then undoes it. Exchanged, the name is never empty at such a moment, and
// both go through. On a file system that cannot exchange entries they take
// it while the replaced module is aside: placing fails naming them, and
// that module is kept beside the name rather than removed with the swap.
TEST(Swap, TheModulesNameIsNeverLeftEmptyAndWhatItHeldNeverLost) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    if (!test::renames_can_be_held()) GTEST_SKIP() << "this machine lets no test hold a rename";
    for (bool can_exchange : {true, false}) {
        SCOPED_TRACE(can_exchange ? "exchanged" : "on a file system that cannot exchange");
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        dir.write("tool/v", "1.0.0");
        test::ChildOutcome child = test::run_in_child([&] {
            UniqueFd owner = open_dir(dir.path());
            auto stage = stage_in(owner.get(), dir.path());
            Swap swap(*stage, "tool", record_of("acme/tool", "1.0.0"));
            put(swap.make_dir(), "v", "2.0.0");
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
                swap.place();
                said = "placed " + read_file(dir / "tool" / "v");
                if (std::optional<std::string> kept = swap.undo()) said += "; " + *kept;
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
        EXPECT_EQ(child.err, fmt::format("held 2, taken 1: {} belongs to {}, and {} has the sticky bit, which lets "
                                         "only its owner replace or remove it: run this as that user, or have them "
                                         "remove it; the module that stood at {} could not be put back there and "
                                         "is kept at {}: move it back once that name is free",
                                         at, user_name(test::OTHER_USER), dir.path().string(), at,
                                         (dir / kept).string()));
    }
}

// A run killed after it placed a module (over the one the state recorded,
// or where none stood), or took one away, before it recorded that, leaves
// its swap in its stage: in a forked child that ends without cleaning up, as
// a killed run would. Killed just before its exchange, it leaves the tree it
// unpacked where the module replaced would wait.
enum class Killed { after_placing, before_exchange, after_taking };
void killed_swap(const fs::path& owner_dir, const std::string& record, Killed when, bool as_other_user = false) {
    test::ChildOutcome child = test::run_in_child([&] {
        if (as_other_user && !test::become_other_user()) return 1;
        UniqueFd owner = open_dir(owner_dir);
        auto stage = stage_in(owner.get(), owner_dir);
        Swap swap(*stage, "tool", record);
        if (when == Killed::after_taking) {
            swap.take();
            ::_exit(0);
        }
        put(swap.make_dir(), "v", "killed run's");
        if (when == Killed::before_exchange && !test::hold_renames({owner.get(), [] { ::_exit(0); }})) return 1;
        swap.place();
        ::_exit(0);
    });
    ASSERT_EQ(child.exit_code, 0) << child.err;
}

// The installed state recording acme/tool at `version`, or nothing.
Json state_with(const std::optional<std::string>& version) {
    Json state = Json::object();
    if (version) state["acme/tool"] = Json{{"version", *version}};
    return state;
}

std::vector<std::string> settle(int owner, const fs::path& shown, const Json& state) {
    return stage_in(owner, shown)->settle([&](std::string_view record) { return judge_change(kPrefix, state, record); },
                                          core::state::earlier_stage_writer);
}

TEST(Leftovers, AKilledRunsSwapIsUndoneOnlyByItsOwnUserAndWhileUnrecorded) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // the module at the name, recorded as this version
        std::string record;
        std::optional<std::string> recorded_now;
        std::optional<std::string> module_holds;  // nothing: no module at the name
        Killed when = Killed::after_placing;
        bool other_user = false;
        bool left = false;  // the killed run's stage stays for another prefix's run
    };
    const std::string upgrade = record_of("acme/tool", "1.0.0");
    const std::string fresh = record_of("acme/tool", std::nullopt);
    const std::vector<Case> cases = {
        {"an upgrade never recorded", "1.0.0", upgrade, "1.0.0", "1.0.0"},
        {"an upgrade recorded since", "1.0.0", upgrade, "2.0.0", "killed run's"},
        {"a version that only begins alike", "1.0.0-rc", record_of("acme/tool", "1.0.0-rc"), "1.0.0",
         "killed run's"},
        {"a backslash is a byte like any other", "1.0\\win", record_of("acme/tool", "1.0\\win"), "1.0\\win",
         "1.0\\win"},
        {"another user's stage", "1.0.0", upgrade, "1.0.0", "killed run's", Killed::after_placing, true},
        {"killed before its exchange", "1.0.0", upgrade, "1.0.0", "1.0.0", Killed::before_exchange},
        {"a fresh install never recorded", std::nullopt, fresh, std::nullopt, std::nullopt},
        {"a fresh install recorded since", std::nullopt, fresh, "2.0.0", "killed run's"},
        {"an uninstall never recorded", "1.0.0", upgrade, "1.0.0", "1.0.0", Killed::after_taking},
        {"an uninstall recorded since", "1.0.0", upgrade, std::nullopt, std::nullopt, Killed::after_taking},
        {"another prefix's upgrade", "1.0.0", change_record("another prefix", "acme/tool", nullptr), std::nullopt,
         "killed run's", Killed::after_placing, false, true},
        // Records of an earlier version name no prefix.
        {"an earlier version's upgrade never recorded", "1.0.0", R"(["acme/tool","1.0.0"])", "1.0.0", "1.0.0"},
        {"an earlier version's uninstall never recorded", "1.0.0", R"({"uninstalled":"acme/tool"})", "1.0.0",
         "1.0.0", Killed::after_taking},
        {"no run's record", "1.0.0", "[]", "1.0.0", "killed run's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_user && ::geteuid() != 0) continue;
        if (c.when == Killed::before_exchange && !test::renames_can_be_held()) continue;
        TempDir dir;
        // Open to the other user's run, under the sticky bit: where anyone
        // may rename this user's entries, no stage is taken back at all.
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        if (c.before) dir.write("tool/v", *c.before);
        if (c.other_user) {
            ASSERT_EQ(::chown((dir / "tool").c_str(), test::OTHER_USER, test::OTHER_USER), 0);
        }
        killed_swap(dir.path(), c.record, c.when, c.other_user);
        dir.write("toolbox/v", "another module");
        // A run still going (this process) keeps its stage.
        UniqueFd owner = open_dir(dir.path());
        auto live = stage_in(owner.get(), dir.path());
        Swap going(*live, "toolbox", record_of("acme/toolbox", std::nullopt));

        EXPECT_EQ(settle(owner.get(), dir.path(), state_with(c.recorded_now)), std::vector<std::string>{});
        EXPECT_EQ(try_read_file(dir / "tool" / "v"), c.module_holds);
        std::vector<std::string> stages;
        for (const std::string& name : names_in(dir.path()))
            if (name.starts_with(".orik-wiki-stage-")) stages.push_back(name);
        EXPECT_EQ(stages.size(), c.other_user || c.left ? 2u : 1u) << fmt::format("{}", fmt::join(stages, " "));
    }
}

// A killed run's upgrade whose name someone has taken since cannot go back:
// the module it replaced is kept beside the name, the note says where (and
// whose entry stands there, where the sticky bit keeps it theirs), and the
// stage goes. What stands at the name stays.
TEST(Leftovers, AModuleThatCannotGoBackIsKeptBesideItsName) {
    for (bool theirs : {false, true}) {
        SCOPED_TRACE(theirs ? "another user's entry" : "the user's own entry");
        if (theirs && ::geteuid() != 0) continue;
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        dir.write("tool/v", "1.0.0");
        killed_swap(dir.path(), record_of("acme/tool", "1.0.0"), Killed::after_placing);
        fs::remove_all(dir / "tool");
        if (theirs) {
            test::ChildOutcome laid = test::run_as_other_user([&] { return fs::create_directory(dir / "tool"); });
            ASSERT_EQ(laid.exit_code, 0) << laid.err;
        } else {
            dir.write("tool/v", "the user's");
        }

        UniqueFd owner = open_dir(dir.path());
        std::vector<std::string> notes = settle(owner.get(), dir.path(), state_with("1.0.0"));
        std::vector<std::string> left = names_in(dir.path());
        ASSERT_EQ(left.size(), 2u);
        EXPECT_TRUE(left[1].starts_with("tool.kept-")) << left[1];
        EXPECT_EQ(read_file(dir / left[1] / "v"), "1.0.0");
        EXPECT_EQ(try_read_file(dir / "tool" / "v"), theirs ? std::nullopt : std::optional<std::string>("the user's"));
        const std::string at = (dir / "tool").string();
        const std::string kept = fmt::format(
            "the module that stood at {} could not be put back there and is kept at {}: move it back once that name "
            "is free",
            at, (dir / left[1]).string());
        EXPECT_EQ(notes, std::vector<std::string>{
                             theirs ? fmt::format("{} belongs to {}, and {} has the sticky bit, which lets only "
                                                  "its owner replace or remove it: run this as that user, or have "
                                                  "them remove it; {}",
                                                  at, user_name(test::OTHER_USER), dir.path().string(), kept)
                                    : kept});
    }
}

// Where others may rename the user's entries, a killed run's stage is
// never taken back (one of the user's directories may have been given its
// name), and it is said once where it stays.
TEST(Leftovers, WhatStaysWhereOthersMayRenameIsSaid) {
    TempDir dir;
    dir.write("tool/v", "1.0.0");
    killed_swap(dir.path(), record_of("acme/tool", "1.0.0"), Killed::after_placing);
    fs::permissions(dir.path(), fs::perms::all);
    std::vector<std::string> stages = names_in(dir.path());
    ASSERT_EQ(stages.size(), 2u);
    UniqueFd owner = open_dir(dir.path());
    EXPECT_EQ(settle(owner.get(), dir.path(), state_with("1.0.0")),
              std::vector<std::string>{fmt::format(
                  "{} was left by a run of yours that was killed, and may hold a module it replaced; it is not taken "
                  "back, since other users may rename entries in {} and could have given a directory of yours that "
                  "name: look into it, and remove it once nothing in it is needed",
                  (dir / stages[0]).string(), dir.path().string())});
    EXPECT_EQ(names_in(dir.path()), stages);
    EXPECT_EQ(read_file(dir / "tool" / "v"), "killed run's");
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
