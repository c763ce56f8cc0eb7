// Opening what stands below a held directory: through no link, never above
// it, with openat2 and without it.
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

}  // namespace
}  // namespace orik
