// The writer of files below a held root: the links it does not follow, and
// what it leaves behind when the file is not written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/unique_fd.hpp"
#include "access/write_below.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/write_all.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

std::vector<std::string> paths_below(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// root/ holds: in/ (a directory), up -> .. (out of the root), side -> in
// (inside), far -> the outside directory, dangling -> nowhere, file.txt.
class WriteBelow : public ::testing::Test {
protected:
    TempDir base;
    fs::path root = base / "root";
    fs::path outside = base / "outside";
    UniqueFd held;
    void SetUp() override {
        fs::create_directories(root / "in");
        fs::create_directories(outside);
        fs::create_directory_symlink("..", root / "up");
        fs::create_directory_symlink("in", root / "side");
        fs::create_directory_symlink(outside, root / "far");
        fs::create_symlink("nowhere", root / "dangling");
        base.write("root/file.txt", "old");
        held.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // `bytes` written whole at `path` below the root: why not, or "" once
    // written.
    std::string write(const std::string& path, std::string_view bytes, const BelowOptions& options = {}) {
        FileBelow file(held.get(), root, path, options);
        if (!file.refused().empty()) return file.refused();
        write_all(file.fd(), bytes);
        file.commit();
        return "";
    }
};

TEST_F(WriteBelow, NoLinkBelowTheRootIsFollowed) {
    struct Case {
        std::string path;
        std::string refused;         // empty: written
        std::string lands = path;    // where the bytes end up, below root
    };
    const std::vector<Case> cases = {
        {"a/b/c.txt", ""},
        {"./in//x.txt", "", "in/x.txt"},
        // A backslash is a byte of the name, never a separator.
        {"bs\\x.txt", ""},
        {"win\\in/..\\x.txt", ""},
        {"side/x.txt", "side is a link"},
        {"in/../far/x.txt", "in/../far/x.txt does not stay below " + root.string()},
        {"far/x.txt", "far is a link"},
        {"up/x.txt", "up is a link"},
        {"dangling/x.txt", "dangling is a link"},
        {"/abs.txt", "/abs.txt does not stay below " + root.string()},
        // The system would stop reading the name at the NUL: "in/x.txt".
        {std::string("in/x.txt\0.sh", 12), std::string("in/x.txt\0.sh", 12) + " does not stay below " + root.string()},
        {std::string("in\0/x.txt", 9), std::string("in\0/x.txt", 9) + " does not stay below " + root.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(write(c.path, "new"), c.refused);
        if (c.refused.empty()) {
            EXPECT_EQ(read_file(root / c.lands), "new");
            fs::remove(root / c.lands);
        }
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

// A link at the file's own name is replaced, dangling or not, and a regular
// file keeps its permission bits unless a mode is given.
TEST_F(WriteBelow, TheFileItselfIsReplacedWhole) {
    base.write("outside/victim", "theirs");
    fs::create_symlink(outside / "victim", root / "name");
    ASSERT_EQ(write("name", "mine"), "");
    EXPECT_FALSE(fs::is_symlink(root / "name"));
    EXPECT_EQ(read_file(outside / "victim"), "theirs");
    ASSERT_EQ(write("dangling", "d"), "");
    EXPECT_EQ(read_file(root / "dangling"), "d");
    ::chmod((root / "file.txt").c_str(), 0640);
    ASSERT_EQ(write("file.txt", "kept"), "");
    EXPECT_EQ(fs::status(root / "file.txt").permissions() & fs::perms::all, fs::perms(0640));
    ASSERT_EQ(write("file.txt", "set", {.mode = 0755}), "");
    EXPECT_EQ(fs::status(root / "file.txt").permissions() & fs::perms::all, fs::perms(0755));
}

// A file not written leaves neither its temporary file nor the directories
// made for it, whether the filler declines or fails.
TEST_F(WriteBelow, NothingStaysBehindAFileNotWritten) {
    std::vector<std::string> before = paths_below(root);
    for (const char* path : {"new/deeper/x.txt", "in/new/x.txt", "file.txt"}) {
        FileBelow dropped(held.get(), root, path);
        write_all(dropped.fd(), "half");
    }
    { FileBelow untouched(held.get(), root, "made/for/it.txt"); }
    EXPECT_EQ(read_file(root / "file.txt"), "old");
    EXPECT_EQ(paths_below(root), before);
}

// A writer commits once: after that (or after a commit that failed) its
// descriptor is gone for good, and a second commit cannot put a new, empty
// temporary over the file.
TEST_F(WriteBelow, AWriterIsSpentByItsCommit) {
    fs::create_directories(root / "in" / "taken");
    std::vector<std::string> before = paths_below(root);
    {
        FileBelow file(held.get(), root, "in/once.txt");
        write_all(file.fd(), "whole");
        file.commit();
        EXPECT_THROW(file.fd(), Error);
        EXPECT_THROW(file.commit(), Error);
        EXPECT_THROW(file.commit("again.txt"), Error);
    }
    EXPECT_EQ(read_file(root / "in/once.txt"), "whole");
    {
        FileBelow blocked(held.get(), root, "in/taken");
        write_all(blocked.fd(), "x");
        EXPECT_THROW(blocked.commit(), Error);
        EXPECT_THROW(blocked.commit("free.txt"), Error);
    }
    fs::remove(root / "in/once.txt");
    EXPECT_EQ(paths_below(root), before) << "no temporary file stays";
}

// A file may be put in place under another name in its directory (kept aside
// beside a good one), judged as the names of the path are; a name that
// leaves the directory or names no entry of it is refused and spends
// nothing.
TEST_F(WriteBelow, AFileCanBeCommittedUnderAnotherName) {
    struct Case {
        std::string name;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"good.bin.mismatch", true},
        {"bs\\good.bin.mismatch", true},
        {"..\\x", true},
        {"../x", false},
        {"a/b", false},
        {"", false},
        {".", false},
        {"..", false},
        {std::string("x\0y", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            FileBelow file(held.get(), root, "in/good.bin");
            write_all(file.fd(), "suspect");
            if (c.taken) {
                file.commit(c.name);
            } else {
                EXPECT_THROW(file.commit(c.name), Error);
                file.commit();
            }
        }
        fs::path landed = root / "in" / (c.taken ? c.name : "good.bin");
        EXPECT_EQ(read_file(landed), "suspect");
        fs::remove(landed);
        EXPECT_TRUE(fs::is_empty(root / "in")) << "no other file, and no temporary left";
    }
    FileBelow refused(held.get(), root, "far/x");
    EXPECT_EQ(refused.refused(), "far is a link");
    EXPECT_THROW(refused.fd(), Error);
}

TEST_F(WriteBelow, AFileInTheWayOfADirectoryIsASystemError) {
    try {
        (void)write("file.txt/x", "x");
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), os_error(ENOTDIR));
    }
}

// Entries moved or made below the root replace nothing and pass through no
// link; a directory made on the way to one that is not placed goes again.
TEST_F(WriteBelow, PlacementsNeverReplaceAndNeverFollow) {
    TempDir from;
    int from_fd = ::open(from.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(from_fd, 0);
    struct Case {
        std::string path;
        bool directory;
        Placed outcome;
        std::string refused = {};
    };
    const std::vector<Case> cases = {
        {"a/b/new.txt", false, Placed::done},
        {"file.txt", false, Placed::existed},
        {"dangling", false, Placed::existed},
        {"in", false, Placed::existed},
        {"made/side/x.txt", false, Placed::done},
        {"side/x.txt", false, Placed::refused, "side is a link"},
        {"in/../far/x.txt", false, Placed::refused, "in/../far/x.txt does not stay below " + root.string()},
        {"file.txt/x", false, Placed::refused, "file.txt is not a directory"},
        {std::string("in\0/x.txt", 9), false, Placed::refused,
         std::string("in\0/x.txt", 9) + " does not stay below " + root.string()},
        {std::string("new\0er", 6), true, Placed::refused,
         std::string("new\0er", 6) + " does not stay below " + root.string()},
        {"in", true, Placed::done},
        {"new/deeper", true, Placed::done},
        {"file.txt", true, Placed::existed},
        {"dangling", true, Placed::refused, "dangling is a link"},
        {"far/x", true, Placed::refused, "far is a link"},
        {"up/x/y", true, Placed::refused, "up is a link"},
    };
    // Each entry on its own, then all of them through one Placer, which
    // keeps the way to the last one open.
    for (bool one_placer : {false, true}) {
        SCOPED_TRACE(one_placer ? "one placer" : "each on its own");
        fs::remove_all(root);
        SetUp();
        Placer placer(held.get(), root);
        auto place = [&](const std::string& path, bool directory, const std::string& name) {
            if (one_placer) return directory ? placer.directory(path) : placer.move(path, from_fd, name);
            Placer own(held.get(), root);
            return directory ? own.directory(path) : own.move(path, from_fd, name);
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path + (c.directory ? "/" : ""));
            from.write("entry", "new");
            Placement p = place(c.path, c.directory, "entry");
            EXPECT_EQ(p.outcome, c.outcome);
            EXPECT_EQ(p.refused, c.refused);
            if (c.outcome == Placed::done) {
                if (c.directory) EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / c.path)));
                else EXPECT_EQ(read_file(root / c.path), "new");
            }
            EXPECT_EQ(fs::exists(from / "entry"), c.outcome != Placed::done || c.directory);
            EXPECT_TRUE(fs::is_empty(outside));
        }
        EXPECT_EQ(read_file(root / "file.txt"), "old");
        EXPECT_EQ(fs::read_symlink(root / "dangling"), "nowhere");
        EXPECT_EQ(paths_below(root / "made"), (std::vector<std::string>{"side", "side/x.txt"}));
        EXPECT_THROW(place("gone/x.txt", false, "missing"), Error);
        EXPECT_FALSE(fs::exists(root / "gone"));
    }
    ::close(from_fd);
}

}  // namespace
}  // namespace orik
