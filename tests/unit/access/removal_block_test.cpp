// What keeps a user from removing an entry with all it holds, judged before
// anything goes (root only: the user is played by a child that drops to
// another id, root's entries being the other user's).
#include "access/removal_block.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/open_below.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace orik {
namespace {

namespace fs = std::filesystem;

TEST(RemovalBlock, NamesWhatStandsInTheUsersWay) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    test::TempDir dir;
    const fs::path mine = dir / "mine";
    const fs::path roots = dir / "roots";  // root's, holding one entry of the user's
    for (const char* made : {"mine/own/a", "mine/deep/a/b/c", "mine/open/a/b", "mine/shut", "mine/theirs", "roots/theirs"})
        fs::create_directories(dir / made);
    dir.write("mine/own/a/file", "x");
    fs::create_directory_symlink("/", mine / "link");
    // Everything the user's, but for what root laid (which stays root's).
    for (const fs::path& p : fs::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(::lchown(p.c_str(), test::OTHER_USER, test::OTHER_USER), 0) << p;
    ASSERT_EQ(::lchown(dir.path().c_str(), test::OTHER_USER, test::OTHER_USER), 0);
    for (const fs::path& laid : {mine / "deep" / "a" / "b", mine / "open" / "a", mine / "theirs", roots})
        ASSERT_EQ(::lchown(laid.c_str(), 0, 0), 0) << laid;
    fs::permissions(mine / "open" / "a", fs::perms::all);
    fs::permissions(mine / "shut", fs::perms::owner_read | fs::perms::owner_exec);

    struct Case {
        fs::path holder;
        const char* name;
        std::string told;  // why, path below the holder, owner; or "none"
    };
    const std::vector<Case> cases = {
        {mine, "own", "none"},
        {mine, "missing", "none"},
        {mine, "link", "none"},
        {mine, "theirs", "theirs theirs 0"},
        {mine, "deep", "theirs deep/a/b 0"},
        // Root's, but open for the user to empty.
        {mine, "open", "none"},
        {mine, "shut", fmt::format("shut shut {}", test::OTHER_USER)},
        {roots, "theirs", "shut  0"},
    };
    test::ChildOutcome child = test::run_in_child([&] {
        if (!test::become_other_user()) return 2;
        std::string wrong;
        for (const Case& c : cases) {
            UniqueFd holder = open_dir(c.holder);
            std::optional<RemovalBlock> block = removal_block(holder.get(), c.name);
            std::string told = !block ? "none"
                                      : fmt::format("{} {} {}", block->why == RemovalBlock::theirs ? "theirs" : "shut",
                                                    block->path, block->owner);
            if (told != c.told) wrong += fmt::format("{}/{}: {} (expected {})\n", c.holder.string(), c.name, told, c.told);
        }
        std::fputs(wrong.c_str(), stderr);
        return wrong.empty() ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0) << child.err;
}

}  // namespace
}  // namespace orik
