// release download of asset names holding a backslash, an ordinary byte of a
// file name here: each is written under its own name, or kept aside beside
// it, and an asset refused among them stops nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/release_assets.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

class ReleaseBackslashNames : public ReleaseAssetsTest {};

// Backslash names first, among and after the others, in a directory's name
// too, one whose digest does not match (kept aside under a name of its own);
// a name with a ".." part sits among them.
TEST_F(ReleaseBackslashNames, AreWrittenAndTheRestGoesOn) {
    list(Json::array({
        asset("bs\\x.bin", serve("/dl/x", "X"), hex_of("X")),
        asset("good.bin", serve("/dl/good", "G"), hex_of("G")),
        asset("../escape.bin", "/dl/escape", hex_of("E")),
        asset("..\\..\\inside.bin", serve("/dl/inside", "I"), hex_of("I")),
        asset("win\\dir/bs\\y.bin", serve("/dl/y", "other"), hex_of("Y")),
        asset("bs\\z.bin", serve("/dl/z", "Z"), hex_of("Z")),
    }));
    RunResult r = run("download", {"--out", "dl"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto written = [](const std::string& name, const std::string& path, bool ok) {
        return Json{{"filename", name}, {"platform", "linux"}, {"arch", "x64"}, {"path", path}, {"integrity_ok", ok}};
    };
    Json expected = {
        written("bs\\x.bin", "dl/bs\\x.bin", true),
        written("good.bin", "dl/good.bin", true),
        {{"filename", "../escape.bin"}, {"platform", "linux"}, {"arch", "x64"}, {"ok", false},
         {"error", "unsafe file name"}},
        written("..\\..\\inside.bin", "dl/..\\..\\inside.bin", true),
        written("win\\dir/bs\\y.bin", "dl/win\\dir/bs\\y.bin.mismatch", false),
        written("bs\\z.bin", "dl/bs\\z.bin", true),
    };
    EXPECT_EQ(r.out_json()["data"]["assets"], expected);
    fs::path dl = env.home() / "dl";
    EXPECT_EQ(names_in(dl), (std::vector<std::string>{"..\\..\\inside.bin", "bs\\x.bin", "bs\\z.bin", "good.bin",
                                                      "win\\dir"}))
        << "nothing else, and no temporary copy left";
    EXPECT_EQ(names_in(dl / "win\\dir"), std::vector<std::string>{"bs\\y.bin.mismatch"});
    EXPECT_EQ(slurp(dl / "bs\\x.bin"), "X");
    EXPECT_EQ(slurp(dl / "good.bin"), "G");
    EXPECT_EQ(slurp(dl / "..\\..\\inside.bin"), "I");
    EXPECT_EQ(slurp(dl / "win\\dir/bs\\y.bin.mismatch"), "other");
    EXPECT_EQ(slurp(dl / "bs\\z.bin"), "Z");
    EXPECT_FALSE(fs::exists(env.home() / "escape.bin"));
    EXPECT_TRUE(registry.requests_to("GET", "/dl/escape").empty());
}

}  // namespace
}  // namespace orik::test
