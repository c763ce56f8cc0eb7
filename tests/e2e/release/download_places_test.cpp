// release download: names no file system takes, names the run makes from
// the asset's own, and --out held from before the first request where
// another user can rename entries beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/fs.hpp"
#include "support/child_process.hpp"
#include "support/release_assets.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

using ReleaseDownloadPlaces = ReleaseAssetsTest;

// A name longer than 255 bytes is skipped like any name that could not be
// written, and the assets after it are written; a mismatching asset whose
// name fills a name is kept aside under a name cut to fit.
TEST_F(ReleaseDownloadPlaces, EveryNameIsWrittenOrSkippedAndTheRestGoesOn) {
    const std::string over(256, 'o'), longest(255, 'l');
    const std::string aside = std::string(246, 'l') + ".mismatch";
    list(Json::array({asset(over, "/dl/over", hex_of("O")),
                      asset(longest, serve("/dl/longest", "bad bytes"), hex_of("good bytes")),
                      asset("after.bin", serve("/dl/after", "A"), hex_of("A"))}));
    RunResult r = run("download", {"--out", "dl"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json records = r.out_json()["data"]["assets"];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["error"], "unsafe file name");
    EXPECT_EQ(records[1]["path"], "dl/" + aside);
    EXPECT_EQ(records[1]["integrity_ok"], false);
    EXPECT_EQ(records[2]["path"], "dl/after.bin");
    EXPECT_EQ(names_in(env.home() / "dl"), (std::vector<std::string>{"after.bin", aside}));
    EXPECT_EQ(slurp(env.home() / "dl" / aside), "bad bytes");
    EXPECT_TRUE(registry.requests_to("GET", "/dl/over").empty());
}

// While the second asset is asked for, the other user renames --out aside
// and lays a link to a directory of the victim's at its name: that asset
// and the next land in the directory first opened, made before the first
// asset where it was missing.
TEST_F(ReleaseDownloadPlaces, EveryAssetLandsBelowTheOutFirstOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    TempDir work;
    fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const fs::path victim = work.write("victim/mine.txt", "mine").parent_path();
    const fs::path shared = work / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    env.set_cwd(work.path());
    const fs::path out = shared / "dl";
    list(Json::array({asset("a.bin", serve("/dl/a", "A"), hex_of("A")), asset("b.bin", "/dl/b", hex_of("B")),
                      asset("c.bin", serve("/dl/c", "C"), hex_of("C"))}));
    registry.on("GET", "/dl/b", [&](const RecordedRequest&) {
        ChildOutcome swapped = swap_for_link_as_other_user(out, victim);
        EXPECT_EQ(swapped.exit_code, 0) << swapped.err;
        return Reply::text(200, "B", "application/octet-stream");
    });
    for (bool there_before : {true, false}) {
        SCOPED_TRACE(there_before ? "--out there before" : "--out made by the run");
        if (there_before) fs::create_directory(out);
        RunResult r = run("download", {"--out", "shared/dl"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(names_in(victim), std::vector<std::string>{"mine.txt"});
        const fs::path moved = shared / "dl.moved";
        EXPECT_EQ(names_in(moved), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
        EXPECT_EQ(slurp(moved / "c.bin"), "C");
        fs::remove(out);
        fs::remove_all(moved);
    }
}

}  // namespace
}  // namespace orik::test
