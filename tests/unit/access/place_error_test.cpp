// A refusal on a place names the place, whose it is when not the user's,
// and the command that sets it right for that case; the other user is
// played by a child that drops to OTHER_USER (root only).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/place_error.hpp"
#include "access/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;

TEST(PlaceError, NamesThePlaceAndOnlyARefusalGetsAdvice) {
    test::TempDir tmp;
    UniqueFd dir(::open(tmp.path().c_str(), O_PATH | O_CLOEXEC));
    EXPECT_EQ(place_error(ENOSPC, Place{dir.get(), tmp.path()}).text(),
              tmp.path().native() + ": No space left on device (os error 28)");
    // Nothing is known of a place that could not be opened but its path.
    EXPECT_EQ(place_error(EACCES, Place{-1, "/nowhere/x y"}).text(), "/nowhere/x y: Permission denied (os error 13)");
    // Only a bare system error becomes one; one that says what it is about
    // already stays as it is.
    auto failing = [](Error e) {
        try {
            on_place(Place{-1, "/p"}, [&] { throw e; });
        } catch (const Error& out) {
            return out.text();
        }
        return std::string("<no failure>");
    };
    EXPECT_EQ(failing(Error::system(EACCES)), "/p: Permission denied (os error 13)");
    EXPECT_EQ(failing(Error::system(EACCES).context("reading x")), "reading x: Permission denied (os error 13)");
    EXPECT_EQ(failing(Error("not a regular file")), "not a regular file");
}

TEST(PlaceError, SaysWhoseItIsAndWhatToDo) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    const unsigned other = test::OTHER_USER;
    test::TempDir tmp;
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    struct Case {
        const char* what;
        unsigned uid, gid;
        fs::perms mode;
        bool whole;  // advised on the tree around it, which has the same owner
        // {p} and {w} stand for the place and the tree around it, {P} and
        // {W} for the same quoted for the shell (their names hold a space).
        std::string advice;
        // The user's HOME, below the tree: none (elsewhere), the tree, the
        // place, or a missing directory in the place.
        const char* home = nullptr;
    };
    const fs::perms open_dir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    const std::string me = std::to_string(other);
    const std::vector<Case> cases = {
        {"root's, made by sudo", 0, 0, open_dir, false,
         "{p} belongs to root: make it yours with `sudo chown -R " + me + " {P}`, or run this as root"},
        {"root's, in a tree of root's", 0, 0, open_dir, true,
         "{p} belongs to root: make it yours with `sudo chown -R " + me + " {W}`, or run this as root"},
        {"a team mate's, closed to the group the user is in", 2001, other, open_dir, true,
         "{p} belongs to uid 2001 and is closed to its group, which you are in: ask them to open it with `chmod -R "
         "g+w {W}` and to work there under umask 002"},
        {"another user's", 2001, 2001, open_dir, false,
         "{p} belongs to uid 2001: run this as that user, or have it given to you with `sudo chown -R " + me +
             " {P}`"},
        {"the user's own, closed to writing", other, other, fs::perms::owner_read | fs::perms::owner_exec, false,
         "{p} is yours but closed to writing: open it with `chmod u+w {P}`"},
        {"the user's own and open to them", other, other, fs::perms::owner_all, false, ""},
        // Handing over a home, or what holds homes, would break every home
        // there: the user runs as its owner or uses a home of their own.
        {"another user's, the user's home", 2001, 2001, open_dir, false,
         "{p} belongs to uid 2001: run this as that user, or set HOME to a directory of yours", "place"},
        {"root's, holding the user's missing home", 0, 0, open_dir, true,
         "{p} belongs to root: run this as root, or set HOME to a directory of yours", "place/gone"},
        {"another user's, in a tree that is the user's home", 2001, 2001, open_dir, true,
         "{p} belongs to uid 2001: run this as that user, or have it given to you with `sudo chown -R " + me + " {P}`",
         "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path whole = tmp / "whole tree";
        const fs::path place = whole / "place";
        fs::remove_all(whole);
        fs::create_directories(place);
        ASSERT_EQ(::chown(whole.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chown(place.c_str(), c.uid, c.gid), 0);
        fs::permissions(whole, open_dir);
        fs::permissions(place, c.mode);
        std::string expected = c.advice;
        for (auto [mark, text] : {std::pair{"{p}", place.native()}, std::pair{"{w}", whole.native()},
                                  std::pair{"{P}", "'" + place.native() + "'"},
                                  std::pair{"{W}", "'" + whole.native() + "'"}})
            for (std::size_t at; (at = expected.find(mark)) != std::string::npos;)
                expected.replace(at, std::string_view(mark).size(), text);
        const std::string home = c.home ? (whole / c.home).lexically_normal().string() : "";
        test::ChildOutcome child = test::run_as_other_user([&] {
            if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
            UniqueFd at(::open(place.c_str(), O_PATH | O_CLOEXEC));
            UniqueFd around(::open(whole.c_str(), O_PATH | O_CLOEXEC));
            Place outer{around.get(), whole};
            std::string advice = whose_and_what_to_do(Place{at.get(), place}, c.whole ? &outer : nullptr);
            if (advice == expected) return true;
            std::fprintf(stderr, "%s\n", advice.c_str());
            return false;
        });
        EXPECT_EQ(child.exit_code, 0) << "expected: " << expected << "\ngot: " << child.err;
    }
}

}  // namespace
}  // namespace orik
