// Links gone through only where the user running owns them: a file read and
// a file written through one of the user's own links, and never through one
// another user laid, which is left alone or replaced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"
#include "util/users_links.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;
using test::slurp;

// A link at `at` to `to`, owned by the other user where `theirs`; false when
// this process cannot give it away (only root can).
bool lay_link(const fs::path& to, const fs::path& at, bool theirs) {
    fs::create_symlink(to, at);
    return !theirs || ::lchown(at.c_str(), test::OTHER_USER, test::OTHER_USER) == 0;
}

struct LinkCase {
    const char* what;
    std::string link;  // what the link at "dir/f" holds
    bool theirs;
    bool followed;
};

const std::vector<LinkCase> kLinks = {
    {"the user's own, relative", "../dotfiles/f.json", false, true},
    {"the user's own, absolute", "", false, true},
    {"the user's own, through another of the user's", "../hop/f.json", false, true},
    {"another user's", "../dotfiles/f.json", true, false},
};

// Lays the case's link at `here`/dir/f, with a file at its end holding
// "theirs" where `made`; false when the case cannot be laid here.
bool lay(const test::TempDir& here, const LinkCase& c, bool made) {
    fs::create_directories(here / "dir");
    fs::create_directories(here / "dotfiles");
    if (made) here.write("dotfiles/f.json", "theirs");
    fs::create_symlink("dotfiles", here / "hop");
    return lay_link(c.link.empty() ? here / "dotfiles/f.json" : fs::path(c.link), here / "dir/f", c.theirs);
}

TEST(UsersLinks, AFileIsReadOnlyThroughTheUsersOwnLinks) {
    for (const LinkCase& c : kLinks) {
        SCOPED_TRACE(c.what);
        test::TempDir here;
        if (!lay(here, c, true)) continue;
        UniqueFd dir(::open((here / "dir").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(read_through_own_links(dir.get(), "f"), c.followed ? std::optional<std::string>("theirs")
                                                                     : std::nullopt);
    }
}

// Followed, the link stays and the file at its end is rewritten, made where
// it is missing; another user's is replaced, and its file stays as it was.
TEST(UsersLinks, AFileIsWrittenThroughTheUsersOwnLinksAndOverAnotherUsers) {
    for (bool made : {true, false}) {
        for (const LinkCase& c : kLinks) {
            SCOPED_TRACE(std::string(c.what) + (made ? "" : ", to a file not made yet"));
            test::TempDir here;
            if (!lay(here, c, made)) continue;
            UniqueFd dir(::open((here / "dir").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            write_through_own_links(dir.get(), "f", "new", 0600);
            EXPECT_EQ(fs::is_symlink(fs::symlink_status(here / "dir/f")), c.followed);
            EXPECT_EQ(slurp(here / "dir/f"), "new");
            EXPECT_EQ(slurp(here / "dotfiles/f.json"), c.followed ? "new" : made ? "theirs" : "<missing>");
            EXPECT_EQ(test::names_in(here / "dotfiles").size(), made || c.followed ? 1u : 0u) << "a copy stayed";
            EXPECT_EQ(fs::status(here / "dir/f").permissions(), fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

}  // namespace
}  // namespace orik
