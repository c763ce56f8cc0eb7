// A finished file put in place from the same file system and from another
// one: what the name holds afterwards and what stays behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "support/child_process.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/interruption.hpp"
#include "util/put_in_place.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;

// A directory on another file system than `near`, or nothing.
std::optional<fs::path> other_file_system(const fs::path& near) {
    struct stat shm{}, own{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(near.c_str(), &own) != 0 || shm.st_dev == own.st_dev)
        return std::nullopt;
    return fs::path("/dev/shm") / ("orik-put-test-" + near.filename().string());
}

TEST(PutInPlace, AFinishedFileIsRenamedOrCopiedAndNeverLaidOverAKeptName) {
    test::TempDir here;
    std::vector<fs::path> sources{here / "from"};
    // A second file system makes the move a copy.
    if (std::optional<fs::path> other = other_file_system(here.path())) sources.push_back(*other);
    mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    for (const fs::path& source : sources) {
        for (OnExisting existing : {OnExisting::replace, OnExisting::keep}) {
            for (bool taken : {false, true}) {
                SCOPED_TRACE(source.string() + (existing == OnExisting::keep ? " keep" : " replace") +
                             (taken ? " taken" : " free"));
                fs::create_directories(source);
                fs::path finished = source / "finished";
                fs::path dest_dir = here / "dest";
                fs::create_directories(dest_dir);
                fs::path to = dest_dir / "f";
                std::ofstream(finished) << "new";
                fs::permissions(finished, fs::perms::owner_read | fs::perms::owner_write);
                if (taken) here.write("dest/f", "old");
                if (taken && existing == OnExisting::keep) {
                    expect_error([&] { move_file_into_place(finished, to, existing); }, os_error(EEXIST));
                    EXPECT_EQ(test::slurp(to), "old");
                    EXPECT_EQ(test::slurp(finished), "new");
                } else {
                    move_file_into_place(finished, to, existing);
                    EXPECT_EQ(test::slurp(to), "new");
                    EXPECT_FALSE(fs::exists(finished));
                    struct stat st{};
                    ASSERT_EQ(::stat(to.c_str(), &st), 0);
                    EXPECT_EQ(st.st_mode & 07777, 0666 & ~umask_now);
                }
                EXPECT_EQ(test::names_in(dest_dir), std::vector<std::string>{"f"});
                fs::remove_all(dest_dir);
                fs::remove_all(source);
            }
        }
    }
}

// A signal while a file of several chunks crosses file systems: the copy
// beside the final name goes as the work unwinds, the name keeps what it had,
// the finished file stays where it was, and the process ends by the signal.
TEST(PutInPlace, ASignalDuringACopyLeavesNoCopyBehind) {
    test::TempDir here;
    std::optional<fs::path> other = other_file_system(here.path());
    if (!other) GTEST_SKIP() << "no second file system";
    fs::create_directories(*other);
    const fs::path finished = *other / "finished";
    const std::string bytes((3 << 20) + 1, 'z');
    std::ofstream(finished) << bytes;
    const fs::path to = here.write("dest/f", "old");

    test::ChildOutcome child = test::run_in_child([&] {
        run_interruptible([&](const Interruptible& interruptions) {
            ::raise(SIGTERM);
            move_file_into_place(finished, to, OnExisting::replace, &interruptions);
        });
        return 0;
    });
    EXPECT_EQ(child.exit_code, -1) << "the child did not end by the signal: " << child.err;
    EXPECT_EQ(test::names_in(here / "dest"), std::vector<std::string>{"f"});
    EXPECT_TRUE(test::slurp(to) == "old") << "the name took the copy";
    EXPECT_TRUE(test::slurp(finished) == bytes) << "the finished file did not stay";
    fs::remove_all(*other);
}

}  // namespace
}  // namespace orik
