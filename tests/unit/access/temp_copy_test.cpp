// Temporary copies' names: every name the file system takes has a copy name
// it takes too, and a later run reads back whose copy it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "access/put_in_place.hpp"
#include "access/temp_copy.hpp"
#include "access/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/live_run.hpp"
#include "support/long_names.hpp"
#include "support/temp_dir.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

// Names of 1- to 4-byte characters up to the 255 bytes a name may have,
// the cut of a long one falling on each byte of a character, and a short one.
TEST(TempCopy, EveryNameTheFileSystemTakesHasACopyNameItTakes) {
    std::vector<std::string> names = test::longest_names();
    names.push_back("a.txt");
    test::TempDir dir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        std::string copy = temp_copy_name(name);
        EXPECT_LE(copy.size(), 255u);
        EXPECT_TRUE(utf8_valid(copy));
        int fd = ::open((dir.path() / copy).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << "the file system refused " << copy;
        if (fd >= 0) ::close(fd);

        std::optional<TempCopyName> read = read_temp_copy_name(copy);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->stem, temp_copy_stem(name));
        EXPECT_EQ(read->writer, ::getpid());
        EXPECT_EQ(name.rfind(read->stem, 0), 0u) << "the stem is the start of the name";
        EXPECT_GE(read->stem.size(), std::min<std::size_t>(name.size(), 200)) << "most of a long name stays";
        EXPECT_NE(temp_copy_name(name), copy) << "each copy has a name of its own";
    }
}

// Only what temp_copy_name writes reads back: any other name is the user's.
TEST(TempCopy, OnlyTheCopyPatternReadsAsACopy) {
    struct Case {
        std::string entry;
        std::string stem;  // empty: not a copy
        pid_t writer = 0;
    };
    const std::string longest_stem(temp_copy_stem(std::string(300, 's')));
    const std::string hex = "0123456789abcdef";
    const std::vector<Case> cases = {
        {".a.txt.tmp-2147483647-" + hex, "a.txt", 2147483647},
        {"." + longest_stem + ".tmp-41-" + hex, longest_stem, 41},
        // Process ids no writer spells so: leading zeros, signs, too large.
        {".a.txt.tmp-041-" + hex, ""},
        {".a.txt.tmp-+41-" + hex, ""},
        {".a.txt.tmp-2147483648-" + hex, ""},
        {".a.txt.tmp--" + hex, ""},
        {".a.txt.tmp--41-" + hex, ""},
        {".a.txt.tmp-0-" + hex, ""},
        // Random parts no writer makes: short, long, upper case, no hex.
        {".a.txt.tmp-41-", ""},
        {".a.txt.tmp-41-0", ""},
        {".a.txt.tmp-41-" + hex.substr(1), ""},
        {".a.txt.tmp-41-" + hex + "0", ""},
        {".a.txt.tmp-41-0123456789ABCDEF", ""},
        {".a.txt.tmp-41-0123456789abcdeg", ""},
        {".a.txt.tmp-41-" + hex + "-", ""},
        // A stem longer than any copy's: the name is the user's own.
        {"." + longest_stem + "s.tmp-41-" + hex, ""},
        {"..lock.json.tmp-7-" + hex, ".lock.json", 7},
        {".a.tmp-1-2.tmp-41-" + hex, "a.tmp-1-2", 41},
        {"a.txt.tmp-41-" + hex, ""},
        {".a.txt.tmp-41", ""},
        {"..tmp-41-" + hex, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::optional<TempCopyName> read = read_temp_copy_name(c.entry);
        EXPECT_EQ(read.has_value(), !c.stem.empty());
        if (read && !c.stem.empty()) {
            EXPECT_EQ(read->stem, c.stem);
            EXPECT_EQ(read->writer, c.writer);
        }
    }
}

// Both sweeps remove an ended writer's copy, a regular file of this user
// whose lock nobody holds, whatever process has its id here (one started
// since, this very one: a writer in another process-id namespace may have
// any); a live writer's (one that holds its lock, whatever its id),
// another user's (in a directory two users share), a link and a directory
// stay. remove_for takes only the copies of the name it is given.
TEST(TempCopy, SweepsRemoveOnlyThisUsersCopiesThatEndedWritersLeft) {
    const std::string ended = std::to_string(test::ended_process_id());
    // A process started after the copies were written, given a writer's id.
    test::ChildRun later([] {
        for (;;) ::pause();
        return 0;
    });
    const bool root = ::geteuid() == 0;
    struct Entry {
        std::string name;
        enum { file, other_users, link, directory, written_long_ago, locked } kind = file;
        bool whole_directory_removes = false;
        bool name_removes = false;  // remove_for of "a.txt"
    };
    const std::string hex = "0123456789abcdef";
    const std::vector<Entry> entries = {
        {".a.txt.tmp-" + ended + "-" + hex, Entry::file, true, true},
        {".b.txt.tmp-" + ended + "-" + hex, Entry::file, true, false},
        {".a.txt.tmp-" + std::to_string(later.pid()) + "-4444444444444444", Entry::written_long_ago, true, true},
        {".a.txt.tmp-" + ended + "-5555555555555555", Entry::locked},
        {".a.txt.tmp-" + std::to_string(::getpid()) + "-" + hex, Entry::file, true, true},
        {".a.txt.tmp-" + ended + "-1111111111111111", Entry::other_users},
        {".a.txt.tmp-" + ended + "-2222222222222222", Entry::link},
        {".a.txt.tmp-" + ended + "-3333333333333333", Entry::directory},
        // The serial numbers copies once had in place of the random part.
        {".a.txt.tmp-" + ended + "-0", Entry::file},
        {"a.txt", Entry::file},
    };
    struct Sweep {
        std::string what;
        std::function<void(const std::filesystem::path&)> run;
        bool Entry::*removes;
    };
    const std::vector<Sweep> sweeps = {
        {"whole directory", [](const std::filesystem::path& dir) { remove_orphaned_temp_copies(dir); },
         &Entry::whole_directory_removes},
        {"one name",
         [](const std::filesystem::path& dir) {
             UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             LeftoverCopies().remove_for(fd.get(), "a.txt");
         },
         &Entry::name_removes},
    };
    for (const Sweep& sweep : sweeps) {
        SCOPED_TRACE(sweep.what);
        test::TempDir dir;
        std::vector<std::string> left;
        std::vector<UniqueFd> held;
        for (const Entry& e : entries) {
            if (e.kind == Entry::other_users && !root) continue;
            std::filesystem::path path = dir / e.name;
            if (e.kind == Entry::link) std::filesystem::create_symlink(dir / "a.txt", path);
            else if (e.kind == Entry::directory) dir.write(e.name + "/f", "x");
            else dir.write(e.name, "x");
            if (e.kind == Entry::other_users) {
                ASSERT_EQ(::lchown(path.c_str(), test::OTHER_USER, test::OTHER_USER), 0);
            }
            if (e.kind == Entry::written_long_ago) test::left_long_ago(path);
            if (e.kind == Entry::locked) held.push_back(test::hold_as_a_live_run(path));
            if (!(e.*sweep.removes)) left.push_back(e.name);
        }
        sweep.run(dir.path());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(test::names_in(dir.path()), left);
    }
    if (!root) GTEST_SKIP() << "another user's copy was not tried: only root makes one";
}

// A copy is locked while it is written: a run that cannot see its writer's
// process (one in a process-id namespace of its own, as in a container
// sharing the directory) takes it for a live writer's all the same.
TEST(TempCopy, ACopyBeingWrittenStaysForARunThatCannotSeeItsWriter) {
    if (::geteuid() != 0) GTEST_SKIP() << "a process-id namespace of its own needs root";
    test::TempDir dir;
    UniqueFd held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    TempBeside writing(held.get(), "a.txt");
    test::ChildOutcome swept = test::run_in_child([&] {
        if (::unshare(CLONE_NEWPID) != 0) return 98;
        pid_t inside = ::fork();
        if (inside == 0) {
            remove_orphaned_temp_copies(dir.path());
            ::_exit(0);
        }
        int status = 0;
        return ::waitpid(inside, &status, 0) == inside && WIFEXITED(status) ? WEXITSTATUS(status) : 97;
    });
    if (swept.exit_code == 98) GTEST_SKIP() << "no process-id namespace of its own here";
    ASSERT_EQ(swept.exit_code, 0) << swept.err;
    EXPECT_EQ(test::names_in(dir.path()).size(), 1u) << "the copy being written stays";
    writing.put();
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"a.txt"});
}

// A copy is shut to other users until it is put in place: one that a killed
// writer left cannot be opened by another user, who could otherwise hold a
// lock on it and so make the user's next run keep it as a live writer's.
// Put in place, the file has the bits a new one there gets.
TEST(TempCopy, NoOtherUserCanMakeAKilledWritersCopyLookAlive) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    constexpr unsigned kUser = 2000;
    test::TempDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string at = dir.path().string();
    auto as_user = [&](const std::function<void(int held)>& body) {
        return test::run_in_child([&] {
            if (!test::become_user(kUser, kUser)) return 1;
            ::umask(022);
            UniqueFd held(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            body(held.get());
            return 0;
        });
    };
    // Killed while writing it, and another put in place.
    ASSERT_EQ(as_user([](int held) {
                  TempBeside placed(held, "placed.txt");
                  placed.put();
                  TempBeside killed(held, "a.txt");
                  ::_exit(0);
              }).exit_code,
              0);
    std::vector<std::string> names = test::names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    const std::string copy = (dir / names[0]).string();
    struct stat st{};
    ASSERT_EQ(::stat((dir / "placed.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Another user holds a lock on the copy for as long as they can.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    test::ChildRun other([&] {
        ::close(ready[0]);
        if (!test::become_other_user()) return 1;
        int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::flock(fd, LOCK_SH);
        char opened = fd >= 0 ? 'y' : 'n';
        if (::write(ready[1], &opened, 1) != 1) return 1;
        for (;;) ::pause();
        return 0;
    });
    ::close(ready[1]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(opened, 'n') << "another user opened the copy";

    ASSERT_EQ(as_user([](int held) { remove_orphaned_temp_copies(held); }).exit_code, 0);
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"placed.txt"});
}

}  // namespace
}  // namespace orik
