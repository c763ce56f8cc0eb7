// Opening files to read: only regular files, by every reader, and nothing
// behind a name may block the reader or become its terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "access/regular_file.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/whose.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;

TEST(RegularFile, OnlyRegularFilesOpen) {
    test::TempDir dir;
    dir.write("a.txt", "text");
    fs::create_directory(dir / "sub");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("a.txt", dir / "to-a");
    fs::create_symlink("fifo", dir / "to-fifo");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("missing", dir / "dangling");
    struct Case {
        std::string name;
        std::string error;  // empty: opens
    };
    const std::vector<Case> cases = {
        {"a.txt", ""},
        {"to-a", ""},
        // Each of these would block the reader or never end.
        {"fifo", "not a regular file"},
        {"to-fifo", "not a regular file"},
        {"zero", "not a regular file"},
        {"sub", "not a regular file"},
        {"dangling", os_error(ENOENT)},
        {"nothing", os_error(ENOENT)},
    };
    UniqueFd held = open_dir(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = dir / c.name;
        EXPECT_EQ(RegularFile::try_open(path).has_value(), c.error.empty());
        // Found in an open directory, a link at the name is not gone through.
        EXPECT_EQ(RegularFile::try_open_in(held.get(), c.name).has_value(), c.name == "a.txt");
        if (c.error.empty()) {
            RegularFile file(path);
            EXPECT_EQ(file.size(), 4u);
            EXPECT_EQ(read_file_raw(path), "text");
            continue;
        }
        try {
            RegularFile file(path);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), c.error);
        }
        try {
            (void)read_file_raw(path);
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), c.error);
        }
        EXPECT_EQ(try_read_file(path), std::nullopt);
    }
}

// A file looked at once by its name and read later is the file found, not
// whatever has taken the name meanwhile; what is no regular file is refused
// there as by the name.
TEST(RegularFile, WhatWasFoundIsWhatIsRead) {
    test::TempDir dir;
    dir.write("a.txt", "found");
    dir.write("b.txt", "renamed in later");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    UniqueFd found = find_path(dir / "a.txt").fd;
    UniqueFd fifo = find_path(dir / "fifo").fd;
    ASSERT_TRUE(found && fifo);
    fs::rename(dir / "b.txt", dir / "a.txt");
    EXPECT_EQ(read_found_file(found.get(), "shown"), "found");
    EXPECT_EQ(RegularFile::open_found(found.get()).size(), 5u);
    try {
        (void)read_found_file(fifo.get(), "shown");
        ADD_FAILURE() << "read";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), "reading shown: not a regular file");
    }
}

// By a path, a link another user laid at the file's name is not gone
// through, whichever reader asks (a file they point at is never read to be
// sent away); the user's own link is.
TEST(RegularFile, ByAPathOnlyTheUsersOwnLinkIsGoneThrough) {
    test::TempDir dir;
    dir.write("secret", "text");
    fs::create_symlink("secret", dir / "own");
    const fs::path theirs = dir / "theirs";
    fs::create_symlink("secret", theirs);
    if (::lchown(theirs.c_str(), test::OTHER_USER, test::OTHER_USER) != 0) GTEST_SKIP() << "needs root";
    EXPECT_EQ(read_file_raw(dir / "own"), "text");
    EXPECT_FALSE(RegularFile::try_open(theirs).has_value());
    EXPECT_FALSE(find_path(theirs));
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(find_path(dir / "own"));
    EXPECT_EQ(try_read_file(theirs), std::nullopt);
    EXPECT_EQ(read_regular_file(theirs), std::nullopt);
    try {
        (void)read_file_raw(theirs);
        ADD_FAILURE() << "read";
    } catch (const Error& e) {
        // Said as the link it is, not as the refusal it reads as; laid in a
        // directory of the reader's, it is theirs to remove.
        EXPECT_EQ(e.text(), theirs.string() + " is a link owned by " + user_name(test::OTHER_USER) +
                                ", and no link of another user's is followed: remove the link, or name a place of "
                                "your own");
    }
}

// A process without a controlling terminal takes the first terminal it
// opens, unless told not to: a terminal named as a file must not become it.
TEST(RegularFile, ATerminalNamedAsAFileNeverBecomesTheControllingOne) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    test::ChildOutcome child = test::run_in_child([&] {
        ::setsid();
        try {
            (void)read_file_raw(terminal);
        } catch (const Error&) {
        }
        return ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC) < 0 ? 0 : 1;
    });
    ::close(master);
    EXPECT_EQ(child.exit_code, 0) << "the terminal became the controlling one " << child.err;
}

}  // namespace
}  // namespace orik
