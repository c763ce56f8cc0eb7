// Files given names in a directory of the run's own: the very files found,
// linked where the file system allows, else copied keeping what an archiver
// records; anything but a file or the user's own link refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/mirrored_tree.hpp"
#include "access/open_below.hpp"
#include "support/child_process.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// Looks at the entry itself, so a symbolic link is compared as a link and not as the file it leads
// to.
struct stat lstat_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(MirroredTree, KeepsWhatAnArchiverRecordsLinkedOrCopied) {
    TempDir from;
    fs::path tool = from.write("bin/tool", "#!/bin/sh\n");
    ::chmod(tool.c_str(), 04751);
    // The first time is access, the second modification; the loop below compares the second. Its 5
    // nanoseconds catch a copy that keeps whole seconds only. Set after the content is written,
    // since a later write would move it.
    timespec times[2] = {{1000000000, 0}, {1200000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tool.c_str(), times, 0), 0);
    // Two names for one inode, so the mirror can be checked for keeping them one file.
    fs::create_hard_link(tool, from / "bin/same");
    from.write("docs/a.md", "a");
    fs::create_symlink("docs/a.md", from / "README.md");
    // README.md comes before docs/a.md, so the link is added while its target is still absent from
    // the mirror.
    const std::vector<std::string> paths = {"README.md", "bin/same", "bin/tool", "docs/a.md"};

    TempDir same_fs;
    std::vector<fs::path> places = {same_fs.path()};
    // On another file system the files are copied.
    std::optional<fs::path> other = test::other_file_system(from.path());
    // Where no second file system is found, the test covers the first place alone.
    if (other) places.push_back(*other);
    UniqueFd source = open_dir(from.path());
    for (const fs::path& place : places) {
        SCOPED_TRACE(place);
        fs::create_directories(place);
        UniqueFd to = open_dir(place);
        MirroredTree mirror(source.get(), to.get());
        for (const std::string& path : paths) mirror.add(path);
        for (const std::string& path : paths) {
            struct stat was = lstat_of(from / path), is = lstat_of(place / path);
            // st_mode holds the file type as well as the permissions, so this also tells a link
            // from a file and checks the set-user-ID bit of 04751.
            EXPECT_EQ(is.st_mode, was.st_mode) << path;
            EXPECT_EQ(is.st_uid, was.st_uid) << path;
            EXPECT_EQ(is.st_gid, was.st_gid) << path;
            EXPECT_EQ(is.st_size, was.st_size) << path;
            EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec) << path;
            EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << path;
        }
        // Links to the source share its inode anyway; on another file system this holds only if
        // the second name is linked to the first copy rather than copied again.
        EXPECT_EQ(lstat_of(place / "bin/tool").st_ino, lstat_of(place / "bin/same").st_ino);
        EXPECT_EQ(read_file(place / "bin/tool"), "#!/bin/sh\n");
        EXPECT_EQ(fs::read_symlink(place / "README.md"), "docs/a.md");
    }
    // other is a plain path with no owner that cleans up, so the test removes the directory
    // itself.
    if (other) fs::remove_all(*other);
}

TEST(MirroredTree, TellsAllButFilesAndTheUsersOwnLinks) {
    TempDir from;
    from.write("dir/f", "x");
    ASSERT_EQ(::mkfifo((from / "fifo").c_str(), 0600), 0);
    // A plain open of "via/f" would reach dir/f. The case below expects ENOTDIR, because a parent
    // directory that is a link is refused.
    fs::create_directory_symlink(from / "dir", from / "via");
    fs::create_symlink("dir/f", from / "mine");
    bool foreign = false;
    if (::geteuid() == 0) {
        fs::create_symlink("dir/f", from / "theirs");
        // Giving a link away needs root and can still be refused, so the result decides whether
        // the case is run.
        foreign = ::lchown((from / "theirs").c_str(), test::OTHER_USER, test::OTHER_USER) == 0;
    }
    UniqueFd source = open_dir(from.path());
    struct Case {
        std::string path;
        std::string error;                // what add() fails with, if it does
        std::optional<std::string> stray;  // else what stray() then tells
    };
    // Two ways of refusing: a fifo or a foreign link passes add() and is then named by stray(),
    // while a directory, a linked parent, a missing name or a path going up makes add() throw and
    // leaves stray() empty.
    std::vector<Case> cases = {
        {"dir/f", "", std::nullopt},
        {"mine", "", std::nullopt},
        {"fifo", "", "fifo"},
        {"dir", "not a regular file", std::nullopt},
        {"via/f", "Not a directory (os error 20)", std::nullopt},
        {"missing", "No such file or directory (os error 2)", std::nullopt},
        {"../x", "Invalid argument (os error 22)", std::nullopt},
    };
    if (foreign) cases.push_back({"theirs", "", "theirs"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir to;
        // A fresh target and mirror per case keep a stray found in one from showing in the next.
        UniqueFd target = open_dir(to.path());
        MirroredTree mirror(source.get(), target.get());
        try {
            mirror.add(c.path);
            // Reached when add() returns, so a case that expected an error fails here.
            EXPECT_EQ(c.error, "");
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), c.error);
        }
        EXPECT_EQ(mirror.stray(), c.stray);
    }
}

}  // namespace
}  // namespace orik
