// Opening what stands below a held directory: through no link, never above
// it; and a link at a name gone through only when the user running owns it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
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

// Makes openat2 unknown to this process, as on a kernel without it.
bool without_openat2() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The same outcomes with openat2 and, one name at a time, without it.
TEST(OpenBelow, NoLinkAndNothingAboveTheRoot) {
    test::TempDir top;
    const fs::path root = top / "root";
    top.write("root/d/f", "below");
    top.write("outside", "outside");
    fs::create_symlink("f", root / "d" / "link-to-f");
    fs::create_directory_symlink("d", root / "link-to-d");
    fs::create_symlink(top / "outside", root / "d" / "link-out");
    const std::string loop = "errno " + std::to_string(ELOOP), out = "errno " + std::to_string(EXDEV);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"d/f", "below"},          {"d/../d/./f", "below"},     {"d//f", "below"},
        {"d/link-to-f", loop},     {"link-to-d/f", loop},       {"d/link-out", loop},
        {"../outside", out},       {"d/../../outside", out},    {(top / "outside").string(), out},
    };
    // Each case's outcome, opened for reading and as O_PATH (which takes no
    // link for the file it names either), one line each.
    auto outcomes = [&] {
        UniqueFd dir = open_dir(root);
        std::string lines;
        for (const auto& [relative, expected] : cases)
            for (int flags : {O_RDONLY, O_PATH})
                lines += relative + ": " + outcome(open_below(dir.get(), relative, flags)) + "\n";
        return lines;
    };
    std::string expected;
    for (const auto& [relative, outcome] : cases) expected += relative + ": " + outcome + "\n" + relative + ": " + outcome + "\n";
    EXPECT_EQ(outcomes(), expected);
    test::ChildOutcome fallback = test::run_in_child([&] {
        if (!without_openat2()) return 2;
        std::fputs(outcomes().c_str(), stderr);
        return 0;
    });
    EXPECT_EQ(fallback.exit_code, 0);
    EXPECT_EQ(fallback.err, expected);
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
