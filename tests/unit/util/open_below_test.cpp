// Opening what stands below a held directory: through no link, never above
// it; and a link at a name gone through only when the user running owns it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/open_below.hpp"
#include "util/regular_file.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;

// The text of the file open as `fd`, or the error number of the open that
// left it empty.
std::string outcome(const UniqueFd& fd) {
    if (!fd) return "errno " + std::to_string(errno);
    return read_to_end(RegularFile::open_found(fd.get()).fd());
}

TEST(OpenBelow, NoLinkAndNothingAboveTheRoot) {
    test::TempDir top;
    const fs::path root = top / "root";
    top.write("root/d/f", "below");
    top.write("outside", "outside");
    fs::create_symlink("f", root / "d" / "link-to-f");
    fs::create_directory_symlink("d", root / "link-to-d");
    fs::create_symlink(top / "outside", root / "d" / "link-out");
    UniqueFd dir = open_dir(root);
    ASSERT_TRUE(dir);
    struct Case {
        std::string relative;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"d/f", "below"},
        {"d/../d/./f", "below"},
        {"d/link-to-f", "errno " + std::to_string(ELOOP)},
        {"link-to-d/f", "errno " + std::to_string(ELOOP)},
        {"d/link-out", "errno " + std::to_string(ELOOP)},
        {"../outside", "errno " + std::to_string(EXDEV)},
        {"d/../../outside", "errno " + std::to_string(EXDEV)},
        {(top / "outside").string(), "errno " + std::to_string(EXDEV)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(outcome(open_below(dir.get(), c.relative, O_RDONLY)), c.outcome);
        // An O_PATH open takes no link for the file it names either.
        EXPECT_EQ(outcome(open_below(dir.get(), c.relative, O_PATH)), c.outcome);
    }
}

// As root, the links are laid by the other user too: theirs are not gone
// through, whatever they lead to.
TEST(OpenBelow, OnlyTheUsersOwnLinksAreGoneThrough) {
    test::TempDir top;
    fs::permissions(top.path(), fs::perms::all);
    top.write("file", "the file");
    fs::create_directory(top / "dir");
    fs::create_symlink("file", top / "mine-to-file");
    fs::create_directory_symlink("dir", top / "mine-to-dir");
    const bool root = ::geteuid() == 0;
    if (root) {
        test::ChildOutcome laid = test::run_as_other_user([&] {
            fs::create_symlink(top / "file", top / "theirs-to-file");
            fs::create_directory_symlink(top / "dir", top / "theirs-to-dir");
            return true;
        });
        ASSERT_EQ(laid.exit_code, 0) << laid.err;
    }
    UniqueFd at = open_dir(top.path());
    ASSERT_TRUE(at);
    struct Case {
        const char* name;
        int flags;
        bool opens;
    };
    std::vector<Case> cases = {
        {"file", O_RDONLY, true},         {"file", O_PATH, true},
        {"mine-to-file", O_RDONLY, true}, {"mine-to-file", O_PATH, true},
        {"mine-to-dir", O_RDONLY | O_DIRECTORY, true},
        {"dir", O_PATH | O_DIRECTORY, true},
        {"file", O_RDONLY | O_DIRECTORY, false},
    };
    if (root) {
        cases.push_back({"theirs-to-file", O_RDONLY, false});
        cases.push_back({"theirs-to-file", O_PATH, false});
        cases.push_back({"theirs-to-dir", O_PATH | O_DIRECTORY, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
        UniqueFd fd = open_own_in(at.get(), c.name, c.flags);
        EXPECT_EQ(static_cast<bool>(fd), c.opens);
        struct stat st{};
        if (fd) {
            EXPECT_TRUE(::fstat(fd.get(), &st) == 0 && !S_ISLNK(st.st_mode));
        }
    }

    // A directory made where missing, taken where there, refused where a
    // file stands.
    UniqueFd made = make_dir_in(at.get(), "new");
    EXPECT_TRUE(made && fs::is_directory(top / "new"));
    EXPECT_TRUE(make_dir_in(at.get(), "mine-to-dir"));
    try {
        make_dir_in(at.get(), "file");
        ADD_FAILURE() << "a file taken for a directory";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), os_error(ENOTDIR));
    }
}

}  // namespace
}  // namespace orik
