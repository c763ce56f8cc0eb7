// The directories of a repository walk: each is named once, however the
// listings reach it, reads back as it was named, and costs its own name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/repo/directory_tree.hpp"

namespace orik::commands::repo {
namespace {

TEST(RepoDirectoryTree, EachDirectoryIsNamedOnce) {
    struct Naming {
        std::string path;
        bool first;
    };
    const std::vector<Naming> namings = {
        {"", false},  // the root, named from the start
        {"a/b/c", true},
        {"a/b/c", false},
        // Held since "a/b/c" was named, but named only now.
        {"a", true},
        {"a/b", true},
        {"a", false},
        // The same names below other directories, and longer ones.
        {"b/c", true},
        {"b", true},
        {"a/b/c/b", true},
        {"ab", true},
        {"a/bc", true},
        {"b/c", false},
    };
    DirectoryTree tree;
    for (const Naming& n : namings) {
        SCOPED_TRACE(n.path);
        std::optional<DirectoryTree::Id> id = tree.name(n.path);
        ASSERT_EQ(id.has_value(), n.first);
        if (id) {
            EXPECT_EQ(tree.path(*id), n.path);
        }
    }
    EXPECT_EQ(tree.size(), 8u);
}

// Directories below a deep one cost their own names, not their paths.
TEST(RepoDirectoryTree, APathCostsOnlyTheNamesNewToTheTree) {
    DirectoryTree tree;
    std::string deep(255, 'd');
    for (int i = 1; i < 12; ++i) deep += "/" + std::string(255, 'd');
    ASSERT_TRUE(tree.name(deep));
    EXPECT_EQ(tree.size(), 12u);
    for (int i = 0; i < 1000; ++i) {
        std::string path = deep + "/" + std::to_string(1000 + i);
        std::optional<DirectoryTree::Id> id = tree.name(path);
        ASSERT_TRUE(id);
        EXPECT_EQ(tree.path(*id), path);
    }
    EXPECT_EQ(tree.size(), 12u + 1000);
}

}  // namespace
}  // namespace orik::commands::repo
