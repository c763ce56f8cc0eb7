// Private directories: made shut to others, removed whole (one's own or one
// a killed run left, however deep or shut, and nothing a link leads to), and
// taken for a killed run's only once its run is over.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "access/private_dir.hpp"
#include "access/swap.hpp"
#include "access/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/live_run.hpp"
#include "support/shared_groups.hpp"
#include "support/temp_dir.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;
using test::names_in;
using test::TempDir;

// A chain of directories deeper than a path the system takes can name.
const std::string kLongName(250, 'd');
constexpr int kDepth = 24;

void make_file(int dir, const char* name) { UniqueFd(::openat(dir, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }

// Lays below the open directory `dir` what a program run there may leave:
// directories shut to their owner, each holding a file and a shut directory
// with a file; a link to `outside`; and a chain of kDepth directories of long
// names with a file at its end.
void lay_tree(int dir, const fs::path& outside) {
    for (auto [name, mode] : {std::pair{"shut", 0}, {"search-only", 0100}, {"read-only", 0500}}) {
        ::mkdirat(dir, name, 0700);
        UniqueFd shut(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        make_file(shut.get(), "f");
        ::mkdirat(shut.get(), "inner", 0700);
        UniqueFd inner(::openat(shut.get(), "inner", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        make_file(inner.get(), "f");
        ::fchmod(inner.get(), 0);
        ::fchmod(shut.get(), static_cast<mode_t>(mode));
    }
    ::symlinkat(outside.c_str(), dir, "out");
    UniqueFd level(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    for (int i = 0; i < kDepth; ++i) {
        ::mkdirat(level.get(), kLongName.c_str(), 0700);
        level.reset(::openat(level.get(), kLongName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    make_file(level.get(), "f");
}

// What a PrivateDir and the sweep of ended ones leave of such a tree, and
// whether what the link leads to changed; empty when all went.
std::string left_of_trees() {
    TempDir base, outside;
    outside.write("keep", "kept");
    std::string wrong;
    {
        PrivateDir dir(base.path(), "test");
        lay_tree(dir.fd(), outside.path());
    }
    if (!fs::is_empty(base.path())) wrong += fmt::format("a PrivateDir left {}\n", names_in(base.path()));
    const fs::path left = base / fmt::format(".orik-wiki-test-{}-0123456789abcdef", test::ended_process_id());
    ::mkdir(left.c_str(), 0700);
    lay_tree(UniqueFd(::open(left.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(), outside.path());
    remove_ended_private_dirs(UniqueFd(::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(), "test");
    if (!fs::is_empty(base.path())) wrong += fmt::format("the sweep left {}\n", names_in(base.path()));
    if (names_in(outside.path()) != std::vector<std::string>{"keep"}) wrong += "what the link leads to changed\n";
    return wrong;
}

// A shut directory stops only a user who is not root: as root, the trees
// are laid and removed by another user.
TEST(PrivateDir, DeepAndShutTreesGoWhole) {
    if (::geteuid() != 0) {
        EXPECT_EQ(left_of_trees(), "");
        return;
    }
    test::ChildOutcome child = test::run_in_child([] {
        if (!test::become_other_user()) return 2;
        std::string wrong = left_of_trees();
        std::fputs(wrong.c_str(), stderr);
        return wrong.empty() ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0) << child.err;
}

// A directory of the user's that has a leftover's form is swept only where
// no other user can have renamed it into that form. Cases of groups other
// than the user's own need root, to give the directory to one (root's own
// group has no other member on a standard machine).
TEST(PrivateDir, NoSweepWhereAnotherUserCanRename) {
    struct Case {
        const char* what;
        fs::perms mode;
        bool swept;
        bool others = false;                        // the directory is another user's
        std::optional<gid_t> group = std::nullopt;  // the directory's group, when not the user's
        bool needs_root = false;
    };
    const std::optional<gid_t> shared = test::another_accounts_group();
    ASSERT_TRUE(shared);
    const fs::perms group_writes = fs::perms::owner_all | fs::perms::group_all;
    const std::vector<Case> cases = {
        {"the user's own", fs::perms::owner_all, true},
        {"open to all under the sticky bit", fs::perms::all | fs::perms::sticky_bit, true},
        {"open to all", fs::perms::all, false},
        {"open to the user's private group", group_writes, true, false, std::nullopt, true},
        {"open to a group another account is in", group_writes, false, false, shared, true},
        {"open to a group with no entry", group_writes, false, false, test::group_without_entry(), true},
        {"another user's, shut to others", fs::perms::owner_all, false, true, std::nullopt, true},
        {"another user's, under the sticky bit", fs::perms::all | fs::perms::sticky_bit, false, true, std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;
        TempDir base;
        const fs::path left = base / fmt::format(".orik-wiki-test-{}-0123456789abcdef", test::ended_process_id());
        base.write(left.filename().string() + "/mine.txt", "mine");
        fs::permissions(base.path(), c.mode);
        if (c.others) {
            ASSERT_EQ(::chown(base.path().c_str(), test::OTHER_USER, test::OTHER_USER), 0) << c.what;
        }
        if (c.group) {
            ASSERT_EQ(::chown(base.path().c_str(), 0, *c.group), 0) << c.what;
        }
        remove_ended_private_dirs(UniqueFd(::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(),
                                  "test");
        EXPECT_EQ(fs::exists(left), !c.swept) << c.what;
    }
}

// A run is told by the lock it holds on its directory for as long as it
// lives, never by the process id in the name: one nobody holds is an ended
// run's, whatever process has that id here (one started since, this very
// one: a run in another process-id namespace may have any), and one a run
// holds stays, whatever its id.
TEST(PrivateDir, ARunIsOverWhenNoOneHoldsItsLock) {
    TempDir base;
    UniqueFd parent(::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto laid = [&](int pid) {
        const std::string name = fmt::format(".orik-wiki-test-{}-0123456789abcdef", pid);
        base.write(name + "/mine.txt", "a run's");
        return name;
    };
    test::ChildRun later([] {
        for (;;) ::pause();
        return 0;
    });
    laid(later.pid());
    laid(::getpid());
    const std::string held = laid(test::ended_process_id());
    UniqueFd lock = test::hold_as_a_live_run(base / held);

    remove_ended_private_dirs(parent.get(), "test");
    EXPECT_EQ(names_in(base.path()), std::vector<std::string>{held});
    lock.reset();
    remove_ended_private_dirs(parent.get(), "test");
    EXPECT_TRUE(names_in(base.path()).empty());
}

// One made here keeps the group and the set-group-ID bit it is given below
// a set-group-ID directory, and is still shut to everyone else.
TEST(PrivateDir, BelowASetGroupIdDirectoryItKeepsTheGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory another group needs root";
    const std::optional<gid_t> team = test::another_accounts_group();
    ASSERT_TRUE(team);
    TempDir base;
    ASSERT_EQ(::chown(base.path().c_str(), 0, *team), 0);
    ASSERT_EQ(::chmod(base.path().c_str(), 02775), 0);
    PrivateDir dir(base.path(), "test");
    struct stat st{};
    ASSERT_EQ(::fstat(dir.fd(), &st), 0);
    EXPECT_EQ(st.st_gid, *team);
    EXPECT_EQ(st.st_mode & 07777, 02700u);
}

// One kept is left in place with all it holds, for the user to look into.
TEST(PrivateDir, AKeptOneStaysWithAllItHolds) {
    TempDir base;
    std::string name;
    {
        PrivateDir dir(base.path(), "test");
        make_file(dir.fd(), "f");
        dir.keep();
        name = dir.name();
    }
    EXPECT_EQ(names_in(base / name), std::vector<std::string>{"f"});
}

// A run holds its private directory's lock for as long as it lives, with
// its swaps parked between packages too: a run that cannot see its process
// (one in a process-id namespace of its own, as in a container sharing the
// home) leaves the directory and what the live run placed.
TEST(PrivateDir, ALiveRunsDirectoryStaysForARunThatCannotSeeIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "a process-id namespace of its own needs root";
    TempDir base;
    UniqueFd parent(::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    SwapDir live(parent.get(), base.path(), "test", "skill");
    Swap placed(live, "helper", "the live run's");
    make_file(placed.make_dir(), "SKILL.md");
    placed.place();
    placed.park();
    test::ChildOutcome settled = test::run_in_child([&] {
        if (::unshare(CLONE_NEWPID) != 0) return 98;
        pid_t inside = ::fork();
        if (inside == 0) {
            SwapDir other(parent.get(), base.path(), "test", "skill");
            other.settle([](std::string_view) { return SwapVerdict::undo; });
            ::_exit(0);
        }
        int status = 0;
        return ::waitpid(inside, &status, 0) == inside && WIFEXITED(status) ? WEXITSTATUS(status) : 97;
    });
    if (settled.exit_code == 98) GTEST_SKIP() << "no process-id namespace of its own here";
    ASSERT_EQ(settled.exit_code, 0) << settled.err;
    EXPECT_EQ(names_in(base.path()).size(), 2u) << "the live run's private directory stays";
    EXPECT_TRUE(fs::exists(base / "helper" / "SKILL.md"));
}

}  // namespace
}  // namespace orik
