// Links gone through only where the user running owns them: a file read and
// a file written through one of the user's own links, and never through one
// another user laid, which is left alone or replaced; paths reached below a
// held directory the same way.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/open_below.hpp"
#include "access/regular_file.hpp"
#include "access/unique_fd.hpp"
#include "access/users_links.hpp"
#include "support/child_process.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::slurp;

// A link at `at` to `to`, owned by the other user where `theirs`; false when
// this process cannot give it away (only root can).
bool lay_link(const fs::path& to, const fs::path& at, bool theirs) {
    fs::create_symlink(to, at);
    return !theirs || ::lchown(at.c_str(), test::OTHER_USER, test::OTHER_USER) == 0;
}

struct LinkCase {
    const char* what;
    std::string link;  // what the link at "dir/f" holds
    bool theirs;
    bool followed;
};

const std::vector<LinkCase> kLinks = {
    {"the user's own, relative", "../dotfiles/f.json", false, true},
    {"the user's own, absolute", "", false, true},
    {"the user's own, through another of the user's", "../hop/f.json", false, true},
    {"another user's", "../dotfiles/f.json", true, false},
};

// Lays the case's link at `here`/dir/f, with a file at its end holding
// "theirs" where `made`; false when the case cannot be laid here.
bool lay(const test::TempDir& here, const LinkCase& c, bool made) {
    fs::create_directories(here / "dir");
    fs::create_directories(here / "dotfiles");
    if (made) here.write("dotfiles/f.json", "theirs");
    fs::create_symlink("dotfiles", here / "hop");
    return lay_link(c.link.empty() ? here / "dotfiles/f.json" : fs::path(c.link), here / "dir/f", c.theirs);
}

TEST(UsersLinks, AFileIsReadOnlyThroughTheUsersOwnLinks) {
    for (const LinkCase& c : kLinks) {
        SCOPED_TRACE(c.what);
        test::TempDir here;
        if (!lay(here, c, true)) continue;
        UniqueFd dir(::open((here / "dir").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(read_regular_file(dir.get(), "f"), c.followed ? std::optional<std::string>("theirs")
                                                                     : std::nullopt);
    }
}

// A link root laid, as /dev/stdin is, is the system's: another user reading
// a file named through it goes through it.
TEST(UsersLinks, TheSystemsLinksAreGoneThroughByEveryUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
    test::TempDir here;
    fs::permissions(here.path(), fs::perms(0755));
    here.write("system.txt", "shared");
    fs::permissions(here / "system.txt", fs::perms(0644));
    fs::create_symlink("system.txt", here / "link");
    EXPECT_EQ(test::run_as_other_user([&] { return read_regular_file(here / "link") == "shared"; }).exit_code, 0);
}

// Followed, the link stays and the file at its end is rewritten, made where
// it is missing; another user's is replaced, and its file stays as it was.
TEST(UsersLinks, AFileIsWrittenThroughTheUsersOwnLinksAndOverAnotherUsers) {
    for (bool made : {true, false}) {
        for (const LinkCase& c : kLinks) {
            SCOPED_TRACE(std::string(c.what) + (made ? "" : ", to a file not made yet"));
            test::TempDir here;
            if (!lay(here, c, made)) continue;
            UniqueFd dir(::open((here / "dir").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            write_through_own_links(dir.get(), "f", "new", 0600);
            EXPECT_EQ(fs::is_symlink(fs::symlink_status(here / "dir/f")), c.followed);
            EXPECT_EQ(slurp(here / "dir/f"), "new");
            EXPECT_EQ(slurp(here / "dotfiles/f.json"), c.followed ? "new" : made ? "theirs" : "<missing>");
            EXPECT_EQ(test::names_in(here / "dotfiles").size(), made || c.followed ? 1u : 0u) << "a copy stayed";
            EXPECT_EQ(fs::status(here / "dir/f").permissions(), fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

// The path of what an open descriptor names now.
fs::path where(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)); }

class UsersLinksBelow : public ::testing::Test {
protected:
    test::TempDir top;
    fs::path root = top / "root";
    test::TempDir outside;
    UniqueFd held;
    bool foreign = false;  // links of another user's could be made

    void SetUp() override {
        top.write("root/a/file", "in a");
        top.write("root/b/file", "in b");
        outside.write("file", "outside");
        fs::create_directory_symlink("a", root / "own");
        fs::create_directory_symlink(outside.path(), root / "abs");
        fs::create_symlink("loop", root / "loop");
        fs::create_symlink("missing", root / "dangling");
        foreign = lay_link("a", root / "theirs", true) && lay_link("b", root / "a/up", true);
        held = open_dir(root);
        ASSERT_TRUE(held);
    }
};

TEST_F(UsersLinksBelow, ReachFollowsTheUsersOwnLinksOnly) {
    struct Case {
        std::string path;
        AtLast last;
        std::optional<fs::path> reached;  // nothing: refused with `error`
        int error = 0;
        bool needs_foreign = false;
    };
    const std::vector<Case> cases = {
        {"a/file", AtLast::followed, root / "a/file"},
        {"/a/file", AtLast::followed, root / "a/file"},
        {"./a/../b//file", AtLast::followed, root / "b/file"},
        {"own/file", AtLast::followed, root / "a/file"},
        {"own", AtLast::kept, root / "own"},
        {"abs/file", AtLast::followed, outside / "file"},
        {"../root/own/file", AtLast::followed, root / "a/file"},
        {"", AtLast::followed, root},
        {"loop", AtLast::followed, std::nullopt, ELOOP},
        {"dangling", AtLast::followed, std::nullopt, ENOENT},
        {"dangling", AtLast::kept, root / "dangling"},
        {"a/file/x", AtLast::followed, std::nullopt, ENOTDIR},
        {"theirs/file", AtLast::followed, std::nullopt, EACCES, true},
        {"theirs", AtLast::followed, std::nullopt, EACCES, true},
        {"theirs", AtLast::kept, root / "theirs", 0, true},
        {"own/up/file", AtLast::followed, std::nullopt, EACCES, true},
    };
    for (const Case& c : cases) {
        if (c.needs_foreign && !foreign) continue;
        SCOPED_TRACE(c.path);
        errno = 0;
        UniqueFd got = reach_through_own_links(held.get(), c.path, c.last);
        const int error = errno;
        EXPECT_EQ(got ? std::optional<fs::path>(where(got.get())) : std::nullopt,
                  c.reached ? std::optional<fs::path>(fs::canonical(c.reached->parent_path()) /
                                                      c.reached->filename())
                            : std::nullopt);
        if (!c.reached) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        if (c.last == AtLast::kept) continue;
        // Opening takes the same way, whether a link stands on it or not.
        UniqueFd opened = open_through_own_links(held.get(), c.path, O_RDONLY | O_NONBLOCK);
        ASSERT_TRUE(opened);
        EXPECT_EQ(where(opened.get()), where(got.get()));
    }
    if (foreign) {
        EXPECT_FALSE(RegularFile::try_open(held.get(), "theirs/file"));
    }
}

TEST_F(UsersLinksBelow, LiesWithin) {
    UniqueFd a = reach_through_own_links(held.get(), "a");
    UniqueFd by_link = reach_through_own_links(held.get(), "own");
    UniqueFd out = reach_through_own_links(held.get(), "abs");
    UniqueFd above = reach_through_own_links(held.get(), "..");
    EXPECT_TRUE(lies_within(a.get(), held.get()));
    EXPECT_TRUE(lies_within(by_link.get(), held.get()));
    EXPECT_TRUE(lies_within(held.get(), held.get()));
    EXPECT_FALSE(lies_within(out.get(), held.get()));
    EXPECT_FALSE(lies_within(above.get(), held.get()));
}

// A file written at a name goes where the user's own link there leads, and
// replaces one another user laid.
TEST_F(UsersLinksBelow, WritesThroughTheUsersOwnLinkOnly) {
    fs::path real = outside.write("real.json", "old");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, root / "mine.json");
    write_through_own_links(held.get(), "mine.json", "new");
    EXPECT_TRUE(fs::is_symlink(root / "mine.json"));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));

    fs::create_symlink(outside / "not-yet.json", root / "ahead.json");
    write_through_own_links(held.get(), "ahead.json", "made");
    EXPECT_EQ(read_file(outside / "not-yet.json"), "made");

    if (!foreign) GTEST_SKIP() << "links of another user's need root";
    fs::path target = outside.write("target.json", "theirs to aim at");
    ASSERT_TRUE(lay_link(target, root / "laid.json", true));
    write_through_own_links(held.get(), "laid.json", "ours");
    EXPECT_FALSE(fs::is_symlink(root / "laid.json"));
    EXPECT_EQ(read_file(root / "laid.json"), "ours");
    EXPECT_EQ(read_file(target), "theirs to aim at");
}

}  // namespace
}  // namespace orik
