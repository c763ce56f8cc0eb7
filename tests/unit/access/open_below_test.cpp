// Opening and making directories below one held open, and files below a
// root without leaving it: what another user's link at a name can and cannot
// lead to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "access/open_below.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// The directory an open descriptor is, as (device, inode).
std::pair<dev_t, ino_t> identity(int fd) {
    struct stat st{};
    ::fstat(fd, &st);
    // An inode number is unique within one file system only, so the device goes with it.
    return {st.st_dev, st.st_ino};
}
// stat() follows links, so a path through a link compares equal to a descriptor opened on its
// target.
std::pair<dev_t, ino_t> identity(const fs::path& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return {st.st_dev, st.st_ino};
}

// Where a path the user gave is judged: its last real name, whatever "/"
// and "." follow it; none where it names the working directory or goes up.
TEST(LastNameOf, SplitsAtTheLastRealName) {
    struct Case {
        std::string path, dir, name;
        bool directory;
    };
    // Trailing "/" and "." are dropped but mark the name as a directory: "docs/./" gives "docs"
    // with directory true. "a/.." has no real last name, so the whole path stays in dir and name
    // is empty.
    const std::vector<Case> cases = {
        {"docs", "", "docs", false},      {"a/b", "a", "b", false},           {"/a/b/", "/a", "b", true},
        {"docs/.", "", "docs", true},     {"docs/./", "", "docs", true},      {"a//b//", "a", "b", true},
        {"../x", "..", "x", false},       {"", "", "", true},                 {".", "", "", true},
        {"./", "", "", true},             {"a/..", "a/..", "", true},         {"/", "/", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LastName last = last_name_of(c.path);
        EXPECT_EQ(last.dir, fs::path(c.dir));
        EXPECT_EQ(last.name, c.name);
        EXPECT_EQ(last.directory, c.directory);
    }
}

TEST(OpenOwnDirIn, ALinkIsGoneThroughOnlyWhenTheUserRunningOwnsIt) {
    TempDir dir, elsewhere;
    fs::create_directory(dir / "real");
    dir.write("file", "x");
    // The link leads outside dir by an absolute path and still opens: what counts here is who owns
    // the link, not where it points. open_beneath() below judges by the place instead.
    fs::create_directory_symlink(elsewhere.path(), dir / "own-link");
    // The target is relative, so it resolves from the held directory and not from the working
    // directory.
    fs::create_symlink("real", dir / "relative-link");
    UniqueFd held = open_dir(dir.path());
    struct Case {
        const char* name;
        int error;  // 0: opens
        fs::path is;
    };
    const std::vector<Case> cases = {
        {"real", 0, dir / "real"},
        {"own-link", 0, elsewhere.path()},
        {"relative-link", 0, dir / "real"},
        {"file", ENOTDIR, {}},
        {"missing", ENOENT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first so that the error compared below cannot be left over from an earlier case.
        errno = 0;
        UniqueFd fd = open_own_dir_in(held.get(), c.name);
        EXPECT_EQ(static_cast<bool>(fd), c.error == 0);
        if (fd) {
            EXPECT_EQ(identity(fd.get()), identity(c.is));
        } else {
            EXPECT_EQ(errno, c.error);
        }
    }
    // The rest needs root, since it switches to another user to lay a link.
    if (::geteuid() != 0) return;
    // The other user needs write permission on the directory to make an entry in it.
    fs::permissions(dir.path(), fs::perms::all);
    ASSERT_EQ(test::run_as_other_user([&] {
                  fs::create_directory_symlink(elsewhere.path(), dir / "their-link");
                  return true;
              }).exit_code,
              0);
    errno = 0;
    EXPECT_FALSE(open_own_dir_in(held.get(), "their-link"));
    // The link's target exists and is a directory, so ENOTDIR comes from refusing the link, the
    // same error a plain file gives.
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(MakeDirIn, MakesWithTheUmasksBitsAndNeverThroughALink) {
    TempDir dir, elsewhere;
    UniqueFd held = open_dir(dir.path());
    // The umask belongs to the whole process, so it is put back before the assertion that could
    // leave the test early. With 027, a directory asked for with 0777 ends up 0750.
    mode_t old = ::umask(027);
    UniqueFd made = make_dir_in(held.get(), "new");
    ::umask(old);
    ASSERT_TRUE(made);
    EXPECT_EQ(fs::status(dir / "new").permissions(), static_cast<fs::perms>(0750));
    // The returned descriptor is a temporary that lives to the end of the full expression, so
    // identity() reads it while it is open.
    EXPECT_EQ(identity(make_dir_in(held.get(), "new").get()), identity(dir / "new")) << "one already there is used";
    dir.write("file", "x");
    try {
        make_dir_in(held.get(), "file");
        ADD_FAILURE() << "a file taken for a directory";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), os_error(ENOTDIR));
    }
}

TEST(OpenBeneath, LinksAreGoneThroughOnlyWhileTheyStayBelowTheRoot) {
    TempDir dir, outside;
    outside.write("secret", "s");
    dir.write("root/a/file", "f");
    fs::create_symlink("a/file", dir / "root" / "inside");
    // From root/a this climbs above the root and comes back to a file inside it. It must still
    // fail with EXDEV, as the way there counts and not just the end.
    fs::create_symlink("../../root/a/file", dir / "root" / "a" / "around");
    fs::create_symlink(outside / "secret", dir / "root" / "absolute");
    // Nothing named "outside" exists in dir, so EXDEV rather than ENOENT shows that the climb is
    // refused before the name is looked up.
    fs::create_symlink("../outside", dir / "root" / "up");
    UniqueFd root = open_dir(dir / "root");
    struct Case {
        const char* relative;
        int error;  // 0: opens
    };
    // "a/../a/file" may use ".." because it steps back to the root and no higher, while
    // "../root/a/file" leaves it at the first step.
    const std::vector<Case> cases = {
        {"a/file", 0},     {"inside", 0},      {"a/../a/file", 0}, {"absolute", EXDEV},
        {"up", EXDEV},     {"../root/a/file", EXDEV}, {"a/around", EXDEV}, {"missing", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        errno = 0;
        UniqueFd fd = open_beneath(root.get(), c.relative, O_RDONLY);
        EXPECT_EQ(static_cast<bool>(fd), c.error == 0);
        if (!fd) {
            EXPECT_EQ(errno, c.error);
        }
    }
}

}  // namespace
}  // namespace orik
