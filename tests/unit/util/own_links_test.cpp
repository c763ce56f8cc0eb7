// Reaching and writing below a held directory, the user's own links followed
// and no other user's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/open_below.hpp"
#include "util/own_links.hpp"
#include "util/regular_file.hpp"

namespace orik {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A link at `at` to `target` that belongs to the other user (as root; false
// elsewhere, where no such link can be made).
bool their_link(const fs::path& target, const fs::path& at) {
    // The link is made first and then given away; lchown changes the link itself, not what it
    // leads to. Where that is not permitted the link stays behind as the caller's own, so a false
    // result means it must not be used as a foreign one.
    fs::create_symlink(target, at);
    return ::lchown(at.c_str(), test::OTHER_USER, test::OTHER_USER) == 0;
}

// The path of what an open descriptor names now.
fs::path where(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)); }

// Builds the same tree for each test: two directories under root, one outside it, and links of
// several kinds. The order of the members matters: root is made from top, and held, declared after
// both temporary directories, is destroyed before them.
class OwnLinks : public ::testing::Test {
protected:
    TempDir top;
    fs::path root = top / "root";
    TempDir outside;
    UniqueFd held;
    bool foreign = false;  // links of another user's could be made

    void SetUp() override {
        top.write("root/a/file", "in a");
        top.write("root/b/file", "in b");
        outside.write("file", "outside");
        fs::create_directory_symlink("a", root / "own");
        fs::create_directory_symlink(outside.path(), root / "abs");
        // The link names itself, so following it never ends and must be refused with ELOOP.
        fs::create_symlink("loop", root / "loop");
        fs::create_symlink("missing", root / "dangling");
        // The target of a/up is relative to a, where there is no b. Following it would fail with
        // ENOENT, so the EACCES expected for own/up/file shows that the owner is checked before
        // the target is looked up.
        foreign = their_link("a", root / "theirs") && their_link("b", root / "a/up");
        held = open_dir(root);
        ASSERT_TRUE(held);
    }
};

TEST_F(OwnLinks, ReachFollowsTheUsersOwnLinksOnly) {
    struct Case {
        std::string path;
        LastLink last;
        std::optional<fs::path> reached;  // nothing: refused with `error`
        int error = 0;
        bool needs_foreign = false;
    };
    // Paths start at the held directory even with a slash in front, and may leave it through ".."
    // or the user's own link, as abs/file does. What stops them is another user's link, and that
    // holds for the last name too unless the link itself is asked for with LastLink::kept.
    const std::vector<Case> cases = {
        {"a/file", LastLink::followed, root / "a/file"},
        {"/a/file", LastLink::followed, root / "a/file"},
        {"./a/../b//file", LastLink::followed, root / "b/file"},
        {"own/file", LastLink::followed, root / "a/file"},
        {"own", LastLink::kept, root / "own"},
        {"abs/file", LastLink::followed, outside / "file"},
        {"../root/own/file", LastLink::followed, root / "a/file"},
        {"", LastLink::followed, root},
        {"loop", LastLink::followed, std::nullopt, ELOOP},
        {"dangling", LastLink::followed, std::nullopt, ENOENT},
        {"dangling", LastLink::kept, root / "dangling"},
        {"a/file/x", LastLink::followed, std::nullopt, ENOTDIR},
        {"theirs/file", LastLink::followed, std::nullopt, EACCES, true},
        {"theirs", LastLink::followed, std::nullopt, EACCES, true},
        {"theirs", LastLink::kept, root / "theirs", 0, true},
        {"own/up/file", LastLink::followed, std::nullopt, EACCES, true},
    };
    for (const Case& c : cases) {
        if (c.needs_foreign && !foreign) continue;
        SCOPED_TRACE(c.path);
        // Cleared first and copied right after the call, because the path lookups below may set
        // errno themselves.
        errno = 0;
        UniqueFd got = reach_below(held.get(), c.path, c.last);
        const int error = errno;
        // Only the parent is made canonical and the last name is put back as it was. For "own"
        // with the link kept, canonical on the whole path would give root/a, not the link that was
        // reached.
        EXPECT_EQ(got ? std::optional<fs::path>(where(got.get())) : std::nullopt,
                  c.reached ? std::optional<fs::path>(fs::canonical(c.reached->parent_path()) /
                                                      c.reached->filename())
                            : std::nullopt);
        if (!c.reached) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        // What was reached may be the link itself, which the open below would follow; for dangling
        // there is no file to open at all.
        if (c.last == LastLink::kept) continue;
        // Opening takes the same way, whether a link stands on it or not.
        UniqueFd opened = open_reached(held.get(), c.path, O_RDONLY | O_NONBLOCK);
        ASSERT_TRUE(opened);
        EXPECT_EQ(where(opened.get()), where(got.get()));
    }
    if (foreign) {
        // Opening a regular file by name refuses the foreign link as well.
        EXPECT_FALSE(RegularFile::try_open(held.get(), "theirs/file"));
    }
}

// What counts is where the directory stands, not how it was reached: own leads to a and so lies
// within, while abs leads out. A directory lies within itself, but its parent does not.
TEST_F(OwnLinks, LiesWithin) {
    UniqueFd a = reach_below(held.get(), "a");
    UniqueFd by_link = reach_below(held.get(), "own");
    UniqueFd out = reach_below(held.get(), "abs");
    UniqueFd above = reach_below(held.get(), "..");
    EXPECT_TRUE(lies_within(a.get(), held.get()));
    EXPECT_TRUE(lies_within(by_link.get(), held.get()));
    EXPECT_TRUE(lies_within(held.get(), held.get()));
    EXPECT_FALSE(lies_within(out.get(), held.get()));
    EXPECT_FALSE(lies_within(above.get(), held.get()));
}

// A file written at a name goes where the user's own link there leads, and
// replaces one another user laid.
TEST_F(OwnLinks, WritesThroughTheUsersOwnLinkOnly) {
    fs::path real = outside.write("real.json", "old");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, root / "mine.json");
    // The text lands in the link's target while the link stays, and the target keeps its 0640
    // mode.
    write_through_own_link(held.get(), "mine.json", "new");
    EXPECT_TRUE(fs::is_symlink(root / "mine.json"));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));

    fs::create_symlink(outside / "not-yet.json", root / "ahead.json");
    // The user's own link may lead to a file that does not exist yet; the write makes it there.
    write_through_own_link(held.get(), "ahead.json", "made");
    EXPECT_EQ(read_file(outside / "not-yet.json"), "made");

    // Ends the test as skipped, but only after the checks on the user's own links have run.
    if (!foreign) GTEST_SKIP() << "links of another user's need root";
    fs::path target = outside.write("target.json", "theirs to aim at");
    ASSERT_TRUE(their_link(target, root / "laid.json"));
    // Here the link gives way to a regular file with the new text, and the file it was aimed at
    // keeps the old.
    write_through_own_link(held.get(), "laid.json", "ours");
    EXPECT_FALSE(fs::is_symlink(root / "laid.json"));
    EXPECT_EQ(read_file(root / "laid.json"), "ours");
    EXPECT_EQ(read_file(target), "theirs to aim at");
}

}  // namespace
}  // namespace orik
