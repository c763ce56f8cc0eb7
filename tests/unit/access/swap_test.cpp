// Swaps: an entry put in place at a name, or taken away, undone by the run
// until it records the change, and by the next run after a kill; what a
// killed run leaves, and an entry that cannot go back, kept beside its name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/swap.hpp"
#include "support/child_process.hpp"
#include "support/held_renames.hpp"
#include "support/no_birth_times.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/whose.hpp"

namespace orik {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;

constexpr const char* kTag = "stage";

// Writes `content` to `name` in the open directory `dir`.
void put(int dir, const char* name, const std::string& content) {
    UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
}

// The swaps of a run in the open directory `parent` (at `shown`), each
// entry there named a "module" in messages.
std::unique_ptr<SwapDir> swaps_in(int parent, const fs::path& shown) {
    return std::make_unique<SwapDir>(parent, shown, kTag, "module");
}

TEST(Swap, PlacesANewEntryAndPutsBackWhatItReplaced) {
    TempDir dir;
    UniqueFd owner = open_dir(dir.path());
    {
        auto stage = swaps_in(owner.get(), dir.path());
        Swap fresh(*stage, "tool", "fresh");
        put(fresh.make_dir(), "v", "1.0.0");
        fresh.place();
        EXPECT_FALSE(fresh.replaced());
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tool"}) << "the stage goes once dropped";

    // Parked in between, as a run parks each package's swap, or not.
    for (bool parked : {false, true}) {
        SCOPED_TRACE(parked ? "parked" : "held");
        auto stage = swaps_in(owner.get(), dir.path());
        Swap upgrade(*stage, "tool", "upgrade");
        put(upgrade.make_dir(), "v", "2.0.0");
        upgrade.place();
        EXPECT_TRUE(upgrade.replaced());
        EXPECT_EQ(read_file(dir / "tool" / "v"), "2.0.0");
        if (parked) upgrade.park();
        upgrade.undo();
        EXPECT_EQ(read_file(dir / "tool" / "v"), "1.0.0");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tool"}) << "the stages go once dropped";

    // Undone, a fresh entry goes, and an entry taken away comes back.
    auto stage = swaps_in(owner.get(), dir.path());
    Swap other(*stage, "other", "fresh");
    other.make_dir();
    other.place();
    EXPECT_TRUE(fs::is_directory(dir / "other"));
    other.undo();
    EXPECT_FALSE(fs::exists(dir / "other"));
    Swap removal(*stage, "tool", "removal");
    EXPECT_TRUE(removal.take());
    EXPECT_FALSE(fs::exists(dir / "tool"));
    removal.undo();
    EXPECT_EQ(read_file(dir / "tool" / "v"), "1.0.0");
    EXPECT_FALSE(Swap(*stage, "other", "removal").take()) << "nothing stands there";
}

// Another user who may add entries to the directory (open to all under the
// sticky bit) tries to take the entry's name at each moment a run renames
// something into that directory, as the run places an upgrade and then
// undoes it. Exchanged, the name is never empty at such a moment, and both
// go through. On a file system that cannot exchange entries they take it
// while the replaced entry is aside: placing fails naming them, and that
// entry is kept beside the name rather than removed with the swap.
TEST(Swap, TheNameIsNeverLeftEmptyAndWhatItHeldNeverLost) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    if (!test::renames_can_be_held()) GTEST_SKIP() << "this machine lets no test hold a rename";
    for (bool can_exchange : {true, false}) {
        SCOPED_TRACE(can_exchange ? "exchanged" : "on a file system that cannot exchange");
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        dir.write("tool/v", "1.0.0");
        test::ChildOutcome child = test::run_in_child([&] {
            UniqueFd owner = open_dir(dir.path());
            auto stage = swaps_in(owner.get(), dir.path());
            Swap swap(*stage, "tool", "upgrade");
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
        // Held as the new entry was renamed in, and as the old one was kept.
        EXPECT_EQ(child.err,
                  fmt::format("held 2, taken 1: {} belongs to {}, and {} has the sticky bit, which lets "
                              "only its owner replace or remove it, so the module that stood at {} could "
                              "not be put back there and is kept at {}: have them remove it, then move "
                              "yours back",
                              at, user_name(test::OTHER_USER), dir.path().string(), at, (dir / kept).string()));
    }
}

// A run killed after it placed an entry (over another, or where none
// stood), or took one away, before it recorded that, leaves its swap in its
// private directory: in a forked child that ends without cleaning up, as a
// killed run would. Killed just before its exchange, it leaves the tree it
// made where the entry replaced would wait.
enum class Killed { after_placing, before_exchange, after_taking };
void killed_swap(const fs::path& owner_dir, const std::string& record, Killed when, bool as_other_user = false) {
    test::ChildOutcome child = test::run_in_child([&] {
        if (as_other_user && !test::become_other_user()) return 1;
        UniqueFd owner = open_dir(owner_dir);
        auto stage = swaps_in(owner.get(), owner_dir);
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

// Settles the swaps ended runs left in `owner`, undoing those whose records
// are in `unrecorded` and leaving those in `left`; the records it was asked
// about go to `asked`.
std::vector<std::string> settle(int owner, const fs::path& shown, const std::set<std::string>& unrecorded,
                                std::vector<std::string>* asked = nullptr, const std::set<std::string>& left = {}) {
    return swaps_in(owner, shown)->settle([&](std::string_view record) {
        if (asked) asked->emplace_back(record);
        if (left.contains(std::string(record))) return SwapVerdict::leave;
        return unrecorded.contains(std::string(record)) ? SwapVerdict::undo : SwapVerdict::drop;
    });
}

TEST(Leftovers, AKilledRunsSwapIsUndoneOnlyByItsOwnUserAndWhileUnrecorded) {
    // Any bytes but NUL, as the caller wrote them.
    const std::string record = "[\"acme/tool\", \"1.0\\\\win\"]\n\t\x7f\xff";
    struct Case {
        const char* what;
        std::optional<std::string> before;  // what the entry at the name holds, if anything
        bool unrecorded;                    // what the caller says of the change
        std::optional<std::string> holds;   // nothing: no entry at the name
        Killed when = Killed::after_placing;
        bool other_user = false;
        bool left = false;  // the caller leaves it to another's run
    };
    const std::vector<Case> cases = {
        {"a replacement never recorded", "1.0.0", true, "1.0.0"},
        {"a replacement another's run is to settle", "1.0.0", true, "killed run's", Killed::after_placing, false,
         true},
        {"a replacement recorded since", "1.0.0", false, "killed run's"},
        {"another user's swap", "1.0.0", true, "killed run's", Killed::after_placing, true},
        {"killed before its exchange", "1.0.0", true, "1.0.0", Killed::before_exchange},
        {"a fresh entry never recorded", std::nullopt, true, std::nullopt},
        {"a fresh entry recorded since", std::nullopt, false, "killed run's"},
        {"a removal never recorded", "1.0.0", true, "1.0.0", Killed::after_taking},
        {"a removal recorded since", "1.0.0", false, std::nullopt, Killed::after_taking},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_user && ::geteuid() != 0) continue;
        if (c.when == Killed::before_exchange && !test::renames_can_be_held()) continue;
        TempDir dir;
        // Open to the other user's run, under the sticky bit: where anyone
        // may rename this user's entries, no swap is taken back at all.
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        if (c.before) dir.write("tool/v", *c.before);
        if (c.other_user) {
            ASSERT_EQ(::chown((dir / "tool").c_str(), test::OTHER_USER, test::OTHER_USER), 0);
        }
        killed_swap(dir.path(), record, c.when, c.other_user);
        dir.write("toolbox/v", "another module");
        // A run still going (this process) keeps its swaps.
        UniqueFd owner = open_dir(dir.path());
        auto live = swaps_in(owner.get(), dir.path());
        Swap going(*live, "toolbox", record);

        std::vector<std::string> asked;
        const std::set<std::string> unrecorded = c.unrecorded ? std::set{record} : std::set<std::string>{};
        const std::set<std::string> left = c.left ? std::set{record} : std::set<std::string>{};
        EXPECT_EQ(settle(owner.get(), dir.path(), unrecorded, &asked, left), std::vector<std::string>{});
        EXPECT_EQ(asked, c.other_user ? std::vector<std::string>{} : std::vector<std::string>{record});
        EXPECT_EQ(try_read_file(dir / "tool" / "v"), c.holds);
        std::vector<std::string> stages;
        for (const std::string& name : names_in(dir.path()))
            if (name.starts_with(".orik-wiki-stage-")) stages.push_back(name);
        EXPECT_EQ(stages.size(), c.other_user || c.left ? 2u : 1u) << fmt::format("{}", fmt::join(stages, " "));
    }
}

// A killed run's replacement whose name someone has taken since cannot go
// back: the entry it replaced is kept beside the name, the note says where
// (and whose entry stands there, where the sticky bit keeps it theirs), and
// the private directory goes. What stands at the name stays.
TEST(Leftovers, AnEntryThatCannotGoBackIsKeptBesideItsName) {
    for (bool theirs : {false, true}) {
        SCOPED_TRACE(theirs ? "another user's entry" : "the user's own entry");
        if (theirs && ::geteuid() != 0) continue;
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        dir.write("tool/v", "1.0.0");
        killed_swap(dir.path(), "upgrade", Killed::after_placing);
        fs::remove_all(dir / "tool");
        if (theirs) {
            test::ChildOutcome laid = test::run_as_other_user([&] { return fs::create_directory(dir / "tool"); });
            ASSERT_EQ(laid.exit_code, 0) << laid.err;
        } else {
            dir.write("tool/v", "the user's");
        }

        UniqueFd owner = open_dir(dir.path());
        std::vector<std::string> notes = settle(owner.get(), dir.path(), {"upgrade"});
        std::vector<std::string> left = names_in(dir.path());
        ASSERT_EQ(left.size(), 2u);
        EXPECT_TRUE(left[1].starts_with("tool.kept-")) << left[1];
        EXPECT_TRUE(is_kept_name(left[1]));
        EXPECT_EQ(read_file(dir / left[1] / "v"), "1.0.0");
        EXPECT_EQ(try_read_file(dir / "tool" / "v"), theirs ? std::nullopt : std::optional<std::string>("the user's"));
        const std::string at = (dir / "tool").string();
        const std::string stood = fmt::format(
            "the module that stood at {} could not be put back there and is kept at {}", at, (dir / left[1]).string());
        EXPECT_EQ(notes, std::vector<std::string>{
                             theirs ? fmt::format("{} belongs to {}, and {} has the sticky bit, which lets only "
                                                  "its owner replace or remove it, so {}: have them remove it, then "
                                                  "move yours back",
                                                  at, user_name(test::OTHER_USER), dir.path().string(), stood)
                                    : stood + ": move it back once that name is free"});
    }
}

// Where others may rename the user's entries, a killed run's private
// directory is never taken back (one of the user's directories may have
// been given its name), and it is said once where it stays.
TEST(Leftovers, WhatStaysWhereOthersMayRenameIsSaid) {
    TempDir dir;
    dir.write("tool/v", "1.0.0");
    killed_swap(dir.path(), "upgrade", Killed::after_placing);
    fs::permissions(dir.path(), fs::perms::all);
    std::vector<std::string> stages = names_in(dir.path());
    ASSERT_EQ(stages.size(), 2u);
    UniqueFd owner = open_dir(dir.path());
    EXPECT_EQ(settle(owner.get(), dir.path(), {"upgrade"}),
              std::vector<std::string>{fmt::format(
                  "{} was left by a run of yours that was killed, and may hold a module it replaced; it is not taken "
                  "back, since other users may rename entries in {} and could have given a directory of yours that "
                  "name: look into it, and remove it once nothing in it is needed",
                  (dir / stages[0]).string(), dir.path().string())});
    EXPECT_EQ(names_in(dir.path()), stages);
    EXPECT_EQ(read_file(dir / "tool" / "v"), "killed run's");
}

// Where the file system keeps no birth times, what stands at the name since
// a killed run placed its entry there may have been given that entry's
// inode: the settle tells them apart by the inode's generation (a
// directory), or by where a link leads, and leaves what it cannot tell apart
// where it is, saying so, rather than take away what may be the user's.
TEST(Leftovers, WithoutBirthTimesAnEntryMadeSinceIsNeverTakenForTheRunsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    TempDir dir;
    fs::create_directories(dir / "mnt");
    const fs::path at = dir / "mnt" / "tool";
    struct Case {
        const char* what;
        std::function<void(int swap)> make;  // the killed run's entry, as Swap::kNew in its swap
        std::function<void()> replace;       // the user's entry put at the name since, if any
        std::string note = {};               // what the settle says
    };
    const std::vector<Case> cases = {
        {"a directory made since", [](int swap) { ::mkdirat(swap, Swap::kNew, 0755); },
         [&] {
             fs::remove(at);
             fs::create_directory(at);
         }},
        {"a link made since", [](int swap) { ::symlinkat("/killed-runs", swap, Swap::kNew); },
         [&] {
             fs::remove(at);
             fs::create_symlink("/the-users", at);
         }},
        {"an entry nothing tells apart", [](int swap) { ::mkfifoat(swap, Swap::kNew, 0600); }, nullptr,
         fmt::format("{} may be the module a run of yours that was killed put there, or one put there since, which "
                     "this file system does not tell apart: it is left there; remove it if it is not yours",
                     at.string())},
    };
    test::ChildOutcome child = test::run_in_child([&] {
        if (!test::mount_without_birth_times(dir / "mnt", dir.path())) return 77;
        UniqueFd owner = open_dir(dir / "mnt");
        int told = 0;
        for (const Case& c : cases) {
            fs::remove_all(at);
            test::ChildOutcome killed = test::run_in_child([&] {
                auto swaps = swaps_in(owner.get(), dir / "mnt");
                Swap swap(*swaps, "tool", "fresh");
                c.make(swap.dir());
                swap.place();
                ::_exit(0);
                return 0;
            });
            struct stat placed{}, now{};
            ::lstat(at.c_str(), &placed);
            if (c.replace) c.replace();
            ::lstat(at.c_str(), &now);
            // Only the same inode shows the fault; another is told apart by it.
            if (killed.exit_code != 0 || now.st_ino != placed.st_ino) continue;
            ++told;
            std::vector<std::string> said = settle(owner.get(), dir / "mnt", {"fresh"});
            struct stat after{};
            const bool stays = ::lstat(at.c_str(), &after) == 0 && after.st_ino == now.st_ino;
            const std::vector<std::string> expected =
                c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note};
            if (!stays || said != expected)
                std::fprintf(stderr, "%s: %s; said: %s\n", c.what, stays ? "stays" : "taken away",
                             fmt::format("{}", fmt::join(said, " | ")).c_str());
        }
        return told == 0 ? 78 : 0;
    });
    if (child.exit_code == 77) GTEST_SKIP() << "no file system without birth times can be mounted here";
    if (child.exit_code == 78) GTEST_SKIP() << "the file system gave each entry made since another inode";
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.err, "");
}

}  // namespace
}  // namespace orik
