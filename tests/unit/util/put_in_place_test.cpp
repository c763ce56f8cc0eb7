// A finished file put in place from the same file system and from another
// one: what the name holds afterwards and what stays behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/put_in_place.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;

TEST(PutInPlace, AFinishedFileIsRenamedOrCopiedAndNeverLaidOverAKeptName) {
    test::TempDir here;
    std::vector<fs::path> sources{here / "from"};
    // A second file system makes the move a copy.
    struct stat shm{}, own{};
    fs::path other = fs::path("/dev/shm") / ("orik-put-test-" + here.path().filename().string());
    if (::stat("/dev/shm", &shm) == 0 && ::stat(here.path().c_str(), &own) == 0 && shm.st_dev != own.st_dev)
        sources.push_back(other);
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

}  // namespace
}  // namespace orik
