// One tree copy and one tree comparison below held directories: no link is
// ever followed, a link is copied and compared as the link it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/tree_copy.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"
#include "support/written_file.hpp"
#include "util/error.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// A skill-like tree: a file, a file in a directory, and links to each.
void lay_tree(const TempDir& dir, const std::string& at) {
    dir.write(at + "/SKILL.md", "the skill");
    dir.write(at + "/docs/a.md", "a");
    // Link targets are relative to the directory the link stands in, so a tree laid at "a" and one
    // laid at "b" hold identical link texts and each resolves inside itself.
    fs::create_symlink("docs/a.md", dir / at / "a-link.md");
    fs::create_directory_symlink("docs", dir / at / "docs-link");
}

TEST(TreeCopy, ACopyHoldsWhatItCopiedAndLinksStayLinks) {
    TempDir from, to;
    lay_tree(from, "tree");
    ::chmod((from / "tree/SKILL.md").c_str(), 04750);
    UniqueFd root = open_dir(from.path()), into = open_dir(to.path());
    copy_tree(root.get(), "tree", into.get(), "copy");
    EXPECT_EQ(fs::read_symlink(to / "copy/a-link.md"), "docs/a.md");
    EXPECT_EQ(fs::read_symlink(to / "copy/docs-link"), "docs");
    EXPECT_EQ(fs::status(to / "copy/SKILL.md").permissions(), fs::perms(0750)) << "the set-id bits do not pass on";
    // SKILL.md is 04750 in the source and 0750 in the copy, yet the trees must compare as the
    // same: the dropped set-id bit is not a difference.
    EXPECT_TRUE(same_tree(root.get(), "tree", into.get(), "copy"));

    // Into a directory of its own, as its entries.
    TempDir own;
    UniqueFd own_fd = open_dir(own.path());
    copy_tree(root.get(), "tree", own_fd.get(), "");
    EXPECT_TRUE(same_tree(root.get(), "tree", own_fd.get(), ""));
    // Nothing is laid over what stands there already.
    expect_error([&] { copy_tree(root.get(), "tree", into.get(), "copy"); }, os_error(EEXIST));
}

TEST(TreeCopy, WhatIsNoFileDirectoryOrLinkAndWhatTheJudgeRefusesIsNotCopied) {
    TempDir from, to;
    lay_tree(from, "tree");
    // Asserted because without the pipe the first copy below would have nothing to refuse.
    ASSERT_EQ(::mkfifo((from / "tree/docs/pipe").c_str(), 0600), 0);
    UniqueFd root = open_dir(from.path()), into = open_dir(to.path());
    // `at` goes in front of the path in the message: "pkg" and "tree/docs/pipe" read as
    // "pkg/tree/docs/pipe".
    expect_error([&] { copy_tree(root.get(), "tree", into.get(), "copy", {.at = "pkg"}); },
                 "pkg/tree/docs/pipe is not a regular file");
    fs::remove(from / "tree/docs/pipe");
    // The judge sees S_ISLNK, so it is handed the status of the link itself and not that of its
    // target.
    const TreeCopy refusing{.judge = [](const std::string& path, const struct stat& st) {
        if (S_ISLNK(st.st_mode)) throw Error(path + " refused");
    }};
    // docs-link would be refused too, so the message also fixes that a-link.md is judged first.
    // The new name "again" keeps this case apart from whatever stands at "copy".
    expect_error([&] { copy_tree(root.get(), "tree", into.get(), "again", refusing); }, "tree/a-link.md refused");
}

TEST(TreeCopy, TreesAreTheSameOnlyEntryForEntry) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& b)> change;
        bool same;
        std::function<bool(const struct stat&)> b_counts = {};
    };
    const std::vector<Case> cases = {
        {"alike", [](const fs::path&) {}, true},
        {"a byte differs", [](const fs::path& b) { test::write_file_creating_dirs(b / "docs/a.md", "b"); }, false},
        {"one more file", [](const fs::path& b) { test::write_file_creating_dirs(b / "extra.md", ""); }, false},
        {"a link to another target",
         [](const fs::path& b) {
             fs::remove(b / "a-link.md");
             fs::create_symlink("SKILL.md", b / "a-link.md");
         },
         false},
        {"a link where a directory was",
         [](const fs::path& b) {
             fs::remove_all(b / "docs");
             // This makes a loop, docs to docs-link and back to docs. A comparison that followed
             // links would run into it instead of finding a link opposite a directory.
             fs::create_directory_symlink("docs-link", b / "docs");
         },
         false},
        {"the whole tree a link to one alike",
         [](const fs::path& b) {
             // The contents stay identical under b.real, so following the link at the top would
             // wrongly answer true.
             fs::rename(b, b.string() + ".real");
             fs::create_directory_symlink(b.filename().string() + ".real", b);
         },
         false},
        {"an entry the caller does not count", [](const fs::path&) {}, false,
         [](const struct stat& st) { return !S_ISLNK(st.st_mode); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        lay_tree(dir, "a");
        lay_tree(dir, "b");
        c.change(dir / "b");
        UniqueFd root = open_dir(dir.path());
        // The filter is given for b alone. In the last case b's links are not counted while a's
        // are, so two trees laid alike still differ.
        EXPECT_EQ(same_tree(root.get(), "a", root.get(), "b", c.b_counts), c.same);
    }
}

}  // namespace
}  // namespace orik
