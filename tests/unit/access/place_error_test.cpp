// A refusal on a place names the place, whose it is when not the user's,
// and the command that sets it right for that case; the other user is
// played by a child that drops to OTHER_USER (root only).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/posix_acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/place_error.hpp"
#include "access/unique_fd.hpp"
#include "support/access_acl.hpp"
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

// Whose a place is and what to do, for each who may act: root's entries
// are the user's to take; another user's are theirs to share (with a group
// the user is in, or by the ACL that names the user already), and the
// user's to take only where they lie in a directory of the user's own; a
// home is no tree to give away, and a place below a HOME that is not the
// user's (`sudo -u` keeping the caller's) calls for a home of their own.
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
        std::string command;  // the one the hints give, if any
        // The user's HOME, below the tree: none (elsewhere), the tree, the
        // place, or a missing directory in the place.
        const char* home = nullptr;
        std::optional<unsigned> tree_uid = std::nullopt;  // the tree's owner, where not the place's
        std::vector<AclEntry> acl = {};                   // the place's, where it has one
    };
    const fs::perms open_dir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    const std::string me = std::to_string(other);
    const std::vector<Case> cases = {
        {"root's, made by sudo", 0, 0, open_dir, false, "{p} belongs to root: make it yours, or run this as root",
         "sudo chown -R " + me + " {P}"},
        {"root's, in a tree of root's", 0, 0, open_dir, true, "{p} belongs to root: make it yours, or run this as root",
         "sudo chown -R " + me + " {W}"},
        {"a team mate's, closed to the group the user is in", 2001, other, open_dir, true,
         "{p} belongs to uid 2001 and is closed to its group, which you are in: ask them to open it to the group and "
         "to work there under umask 002",
         "chmod -R g+w {W}"},
        {"another user's", 2001, 2001, open_dir, false,
         "{p} belongs to uid 2001: run this as that user, or ask them to share it with you",
         "setfacl -R -m u:" + me + ":rwX {P}"},
        {"another user's, whose ACL names the user but whose mask hides it",
         2001,
         2001,
         open_dir,
         false,
         "{p} belongs to uid 2001, and the mask of its ACL (r-x) hides the write its entry u:" + me +
             ":rwx gives you: ask them to widen its ACL's mask and to work there under umask 002",
         "setfacl -R -m m::rwX {P}",
         nullptr,
         std::nullopt,
         {{ACL_USER_OBJ, 7}, {ACL_USER, 7, other}, {ACL_GROUP_OBJ, 5}, {ACL_MASK, 5}, {ACL_OTHER, 5}}},
        {"another user's, in a directory of the user's own", 2001, 2001, open_dir, false,
         "{p} belongs to uid 2001: run this as that user, or make it yours", "sudo chown -R " + me + " {P}", nullptr,
         other},
        {"the user's own, closed to writing", other, other, fs::perms::owner_read | fs::perms::owner_exec, false,
         "{p} is yours but closed to writing: open it", "chmod u+w {P}"},
        {"the user's own and open to them", other, other, fs::perms::owner_all, false, "", ""},
        // Handing over a home, or what holds homes, would break every home
        // there: the user runs as its owner or uses a home of their own.
        {"another user's, the user's home", 2001, 2001, open_dir, false,
         "{p} belongs to uid 2001: run this as that user, or set HOME to a home of yours (as sudo -H does)", "",
         "place"},
        {"root's, holding the user's missing home", 0, 0, open_dir, true,
         "{p} belongs to root: run this as root, or set HOME to a home of yours (as sudo -H does)", "", "place/gone"},
        {"another user's, in a tree that is the user's home", 2001, 2001, open_dir, true,
         "{p} belongs to uid 2001, and HOME ({w}/) is not yours: set HOME to a home of yours (as sudo -H does), or "
         "run this as that user",
         "", "."},
    };
    auto fill = [&](std::string text, const fs::path& place, const fs::path& whole) {
        for (auto [mark, with] :
             {std::pair{"{p}", place.native()}, std::pair{"{w}", whole.native()},
              std::pair{"{P}", "'" + place.native() + "'"}, std::pair{"{W}", "'" + whole.native() + "'"}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, std::string_view(mark).size(), with);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path whole = tmp / "whole tree";
        const fs::path place = whole / "place";
        fs::remove_all(whole);
        fs::create_directories(place);
        const unsigned tree_uid = c.tree_uid.value_or(c.uid);
        ASSERT_EQ(::chown(whole.c_str(), tree_uid, c.tree_uid ? tree_uid : c.gid), 0);
        ASSERT_EQ(::chown(place.c_str(), c.uid, c.gid), 0);
        fs::permissions(whole, open_dir);
        fs::permissions(place, c.mode);
        if (!c.acl.empty() && !test::set_acl(place, c.acl)) {
            std::cerr << "no ACLs on this file system: case not tried\n";
            continue;
        }
        const std::string expected = fill(c.advice, place, whole);
        const std::string command = fill(c.command, place, whole);
        const std::string home = c.home ? (whole / c.home).lexically_normal().string() : "";
        test::ChildOutcome child = test::run_as_other_user([&] {
            if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
            UniqueFd at(::open(place.c_str(), O_PATH | O_CLOEXEC));
            UniqueFd around(::open(whole.c_str(), O_PATH | O_CLOEXEC));
            Place outer{around.get(), whole};
            std::optional<Refusal> refusal = refusal_at(Place{at.get(), place}, c.whole ? &outer : nullptr);
            const std::string advice = refusal ? told(*refusal) : "";
            const Hints hints = refusal ? advised_hints(*refusal) : Hints{};
            const std::string given = hints.empty() ? "" : hints.front().cmd.value_or("");
            if (advice == expected && given == command && hints.size() <= 1) return true;
            std::fprintf(stderr, "%s\n%s\n", advice.c_str(), given.c_str());
            return false;
        });
        EXPECT_EQ(child.exit_code, 0) << "expected: " << expected << "\n" << command << "\ngot: " << child.err;
    }
}

// What stands in the way in one owner's hands is told once: the command of
// the first refusal covers the places of the rest that are refused alike
// (the same fact, owner and remedy), with "-R" where one of them is a tree,
// and those places are named; a place the command covers already is not.
// Refusals of other hands, or other remedies, stay apart. Links with no
// command are named beside the first, unless it holds them.
TEST(PlaceError, OneCommandCoversWhatIsInTheSameHands) {
    auto shut = [](const std::string& place, bool tree, unsigned owner = 2001) {
        return Refusal{.what = Refusal::What::shut_to_group,
                       .place = place,
                       .owner = owner,
                       .remedies = {remedy::open_to_group(place, tree)}};
    };
    auto link = [](const std::string& place, unsigned owner = 2000) {
        return Refusal{
            .what = Refusal::What::their_link, .place = place, .owner = owner, .remedies = {remedy::run_as_them()}};
    };
    struct Case {
        const char* what;
        Refusal first;
        std::vector<Refusal> rest;
        std::vector<std::string> also;
        std::string command;  // the first remedy's, as pasted
    };
    const std::vector<Case> cases = {
        {"a team mate's lock, cache and owner directory",
         shut("/p/.install.lock", false),
         {shut("/p/.cache", true), shut("/p/acme", true)},
         {"/p/.cache", "/p/acme"},
         "chmod -R g+w /p/.install.lock /p/.cache /p/acme"},
        {"what lies in the tree the command covers already",
         shut("/p", true),
         {shut("/p/.cache", true)},
         {},
         "chmod -R g+w /p"},
        {"another owner's beside it",
         shut("/p/.cache", true),
         {shut("/p/acme", true, 2002)},
         {},
         "chmod -R g+w /p/.cache"},
        {"links of one owner on two ways",
         link("/h/project"),
         {link("/h/.claude"), link("/h/project/sub")},
         {"/h/.claude"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Refusal one = covering(c.first, c.rest);
        std::vector<std::string> also;
        for (const fs::path& place : one.also) also.push_back(place.native());
        EXPECT_EQ(also, c.also);
        const Hints hints = advised_hints(one);
        EXPECT_EQ(hints.empty() ? "" : hints.front().cmd.value_or(""), c.command);
    }
}

}  // namespace
}  // namespace orik
