// A directory held from before the work starts: found at once where it is,
// made later through its nearest existing ancestor where it is not, and never
// reached again by its path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/held_place.hpp"
#include "access/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;
using test::names_in;

// Makes `name` in the directory open as `dir`.
void make_in(int dir, const char* name) { UniqueFd(::openat(dir, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }

// Whatever is renamed on the path after it is held, the directory it gives
// is the one found then, or one made below the ancestor found then.
TEST(HeldPlace, WritesLandInWhatWasHeld) {
    struct Case {
        const char* what;
        std::string path;   // below the test's directory
        std::string lands;  // where a file made through get() ends up, after "base" is renamed aside
    };
    const std::vector<Case> cases = {
        {"there already", "base/dir", "moved/dir/f"},
        {"to be made", "base/new/deeper", "moved/new/deeper/f"},
        {"its parent there already", "base/new", "moved/new/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir here;
        fs::create_directories(here / "base/dir");
        fs::create_directories(here / "elsewhere");
        HeldPlace place(here / c.path);
        EXPECT_EQ(place.exists(), c.path == "base/dir");
        fs::rename(here / "base", here / "moved");
        fs::create_directory_symlink(here / "elsewhere", here / "base");
        make_in(place.get(), "f");
        EXPECT_TRUE(place.exists());
        EXPECT_TRUE(fs::is_regular_file(here / c.lands));
        EXPECT_EQ(names_in(here / "elsewhere"), std::vector<std::string>{});
    }
}

// A link laid where the place is to be made is not gone through, a
// directory another user made there since is not taken for the run's own,
// and a file in the way is not taken for a directory.
TEST(HeldPlace, WhatStandsInTheWayIsRefused) {
    test::TempDir here;
    fs::create_directories(here / "elsewhere");
    HeldPlace linked(here / "new");
    fs::create_directory_symlink(here / "elsewhere", here / "new");
    expect_error([&] { linked.get(); }, os_error(ELOOP));
    HeldPlace taken(here / "taken/inner");
    fs::create_directory(here / "taken");
    if (::geteuid() == 0 && ::chown((here / "taken").c_str(), test::OTHER_USER, test::OTHER_USER) == 0) {
        expect_error([&] { taken.get(); }, os_error(EEXIST));
        EXPECT_EQ(names_in(here / "taken"), std::vector<std::string>{});
    } else {
        // One of the user's own, made by another run, say, is the place.
        taken.get();
        EXPECT_TRUE(fs::is_directory(here / "taken/inner"));
    }
    here.write("file", "x");
    HeldPlace past_a_file(here / "file/sub");
    expect_error([&] { past_a_file.get(); }, os_error(ENOTDIR));
    EXPECT_EQ(names_in(here / "elsewhere"), std::vector<std::string>{});
}

}  // namespace
}  // namespace orik
