// A file made where no one else can give it a name: while it is made it has
// no name in its directory but, where the file system makes no unnamed
// files, one inside a private directory of the run; kept, it takes its name
// with the bits it was made with; dropped, nothing of it stays.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "access/made_file.hpp"
#include "access/open_below.hpp"
#include "access/unique_fd.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/write_all.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;
using test::names_in;

// Whether the file system of `dir` makes unnamed files.
bool makes_unnamed_files(const fs::path& dir) {
    return static_cast<bool>(UniqueFd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)));
}

TEST(MadeFile, HasNoNameAnotherUserCouldReachUntilKept) {
    test::TempDir dir;
    const mode_t umask_then = ::umask(077);
    // In a private directory only where the file system makes no
    // unnamed files.
    const bool unnamed = makes_unnamed_files(dir.path());
    SCOPED_TRACE(unnamed ? "unnamed" : "in a private directory");
    for (bool kept : {false, true}) {
        {
            MadeFile file(dir.path(), "f.part", "made");
            file.create(0640);
            write_all(file.fd(), "bytes");
            const std::vector<std::string> while_made = names_in(dir.path());
            if (unnamed) {
                EXPECT_EQ(while_made, std::vector<std::string>{});
            } else {
                ASSERT_EQ(while_made.size(), 1u);
                EXPECT_TRUE(while_made[0].starts_with(".orik-wiki-made-")) << while_made[0];
                const fs::path inside = dir / while_made[0];
                EXPECT_EQ(fs::status(inside).permissions(), fs::perms::owner_all);
                EXPECT_EQ(names_in(inside), std::vector<std::string>{"f.part"});
            }
            EXPECT_EQ(file.shown(), dir / "f.part");
            // Given other bits on the way, as a file put in place is.
            ASSERT_EQ(::fchmod(file.fd(), 0644), 0);
            if (kept) file.keep();
        }
        if (!kept) {
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.part"});
        EXPECT_EQ(test::slurp(dir / "f.part"), "bytes");
        EXPECT_EQ(fs::status(dir / "f.part").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::remove(dir / "f.part");
    }
    ::umask(umask_then);
}

// Made without bits of its own, it has those a new file gets in the
// directory, or those of the file it replaces; kept over what stands at its
// name it replaces a file or a link (never followed), never a directory.
TEST(MadeFile, KeptOverAnEntryReplacesAFileOrALinkOnly) {
    test::TempDir dir, outside;
    outside.write("target", "theirs");
    const mode_t umask_then = ::umask(027);
    const fs::perms made = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    struct Case {
        const char* what;
        std::function<void()> lay;  // what stands at the name before
        std::optional<fs::perms> kept;  // its bits once kept; none: refused
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, made},
        {"an older file shut to the group",
         [&] { fs::permissions(dir.write("f.tgz", "older"), fs::perms::owner_read | fs::perms::owner_write); },
         fs::perms::owner_read | fs::perms::owner_write},
        {"a link", [&] { fs::create_symlink(outside / "target", dir / "f.tgz"); }, made},
        {"a directory", [&] { fs::create_directory(dir / "f.tgz"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "f.tgz");
        c.lay();
        {
            UniqueFd held = open_dir(dir.path());
            MadeFile file(held.get(), dir.path(), "f.tgz", "made");
            file.create(std::nullopt);
            write_all(file.fd(), "new");
            if (c.kept) {
                file.keep(OnExisting::replace);
            } else {
                EXPECT_THROW(file.keep(OnExisting::replace), Error);
            }
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.tgz"});
        if (c.kept) {
            EXPECT_EQ(test::slurp(dir / "f.tgz"), "new");
            EXPECT_EQ(fs::symlink_status(dir / "f.tgz").permissions(), *c.kept);
        }
        EXPECT_EQ(test::slurp(outside / "target"), "theirs");
    }
    ::umask(umask_then);
}

}  // namespace
}  // namespace orik
