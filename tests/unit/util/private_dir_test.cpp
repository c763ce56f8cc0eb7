// Removing a private directory, one's own or one a killed run left: all of
// it goes, however deep or shut, and nothing a link leads to; and a
// directory of that form is taken for a killed run's only where nobody else
// could have renamed one of the user's own directories to it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/private_dir.hpp"
#include "util/unique_fd.hpp"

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

// An ended run's directory, or one of the user's that someone who may
// rename entries of its parent gave that form: only where nobody but the
// user (or root) can rename entries there is it taken back.
TEST(PrivateDir, EndedDirectoriesAreTakenBackOnlyWhereNobodyElseCouldHaveNamedThem) {
    struct Case {
        const char* what;
        mode_t mode;
        bool others_own;  // the parent belongs to another user (root only)
        bool removed;
    };
    const std::vector<Case> cases = {
        {"the user's own, shut to others", 0755, false, true},
        {"shared with the sticky bit", 01777, false, true},
        {"shared without it", 0777, false, false},
        {"open to the group", 0775, false, false},
        {"another user's", 0755, true, false},
        {"another user's, with the sticky bit", 01777, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.others_own && ::geteuid() != 0) continue;
        TempDir base;
        const fs::path left = base / fmt::format(".orik-wiki-test-{}-0123456789abcdef", test::ended_process_id());
        base.write(left.filename().string() + "/notes/today.txt", "mine");
        ASSERT_EQ(::chmod(base.path().c_str(), c.mode), 0);
        if (c.others_own) {
            ASSERT_EQ(::chown(base.path().c_str(), test::OTHER_USER, test::OTHER_USER), 0);
        }
        remove_ended_private_dirs(UniqueFd(::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(),
                                  "test");
        EXPECT_EQ(fs::exists(left / "notes" / "today.txt"), !c.removed);
    }
}

}  // namespace
}  // namespace orik
