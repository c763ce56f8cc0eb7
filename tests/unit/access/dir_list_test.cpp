// A tree listed below an open directory: each directory before what it
// holds, names in byte order, no link gone through, and the opener deciding
// what is skipped and what ends the listing.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "access/dir_list.hpp"
#include "access/open_below.hpp"
#include "access/unique_fd.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik {
namespace {

using Listed = std::vector<std::pair<std::string, EntryKind>>;

Listed listed(const std::vector<TreeEntry>& entries) {
    Listed out;
    for (const TreeEntry& e : entries) out.emplace_back(e.path, e.kind);
    return out;
}

TEST(DirList, ATreeListsEachDirectoryBeforeWhatItHoldsAndGoesThroughNoLink) {
    test::TempDir dir;
    dir.write("b/y.txt", "y");
    dir.write("b/a/x.txt", "x");
    dir.write("a.txt", "a");
    dir.write("B.txt", "B");
    dir.write("c/z.txt", "z");
    std::filesystem::create_directory(dir / "skipped");
    dir.write("skipped/hidden.txt", "h");
    std::filesystem::create_directory_symlink(dir / "b", dir / "link");
    UniqueFd root = open_dir(dir.path());
    ASSERT_TRUE(root);

    // Skips "skipped" with all it holds; with `stop`, ends the listing at "b/a".
    auto opener = [](bool stop) {
        return [stop](int at, const std::string& path) {
            if (path == "skipped") return UniqueFd();
            if (stop && path == "b/a") throw Error("stopped at b/a");
            const char* name = path.empty() ? "." : path.c_str();
            return UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        };
    };
    EXPECT_THROW(list_tree(root.get(), opener(true)), Error);
    EXPECT_EQ(listed(list_tree(root.get(), opener(false))),
              (Listed{{"B.txt", EntryKind::file},
                      {"a.txt", EntryKind::file},
                      {"b", EntryKind::directory},
                      {"c", EntryKind::directory},
                      {"link", EntryKind::symlink},
                      {"skipped", EntryKind::directory},
                      {"b/a", EntryKind::directory},
                      {"b/y.txt", EntryKind::file},
                      {"b/a/x.txt", EntryKind::file},
                      {"c/z.txt", EntryKind::file}}));
}

}  // namespace
}  // namespace orik
