// repo download --extract: the archive's links judged together in the tree
// as placement leaves it, the user's own entries included, each on its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/fs.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

class RepoExtractLinks : public RegistryTest {
protected:
    TempDir work;
    TempDir tmp;
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
        env.set("TMPDIR", tmp.path().string());
    }
    RunResult extract(const std::string& archive, const std::string& target) {
        registry.on("GET", "/api/pages/team/site/archive", Reply::text(200, archive, "application/zip"));
        return env.run({"repo", "download", "team/site", "--extract", target, "--json"});
    }
};

// A link whose way passes a name another link of the archive takes, and then
// a link of the user's that leads out, is refused whichever of the two is
// placed first; the other stays, and nothing of the user's is touched.
TEST_F(RepoExtractLinks, ALinkLeadingOutThroughAnotherOfTheArchiveIsLeftOut) {
    work.write("outside/secret.txt", "secret");
    struct Case {
        std::string out;   // the link that would lead out
        std::string self;  // the link to "." it would pass
    };
    for (const Case& c : {Case{"a", "b"}, Case{"b", "a"}}) {
        SCOPED_TRACE(c.out);
        const fs::path x = work.path() / "in" / c.out;
        fs::create_directories(x);
        fs::create_directory_symlink("../../outside", x / "docs");
        RunResult r = extract(zip_archive({zip_link(c.out, c.self + "/docs/secret.txt"), zip_link(c.self, ".")}),
                              "in/" + c.out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: skipping archive entry \"" + c.out + "\": its target climbs out\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(r.out_json()["data"].contains("extracted_to")) << r.out;
        EXPECT_EQ(names_in(x), (std::vector<std::string>{c.self, "docs"}));
        EXPECT_EQ(fs::read_symlink(x / c.self), ".");
        EXPECT_EQ(fs::read_symlink(x / "docs"), "../../outside");
        EXPECT_EQ(names_in(work.path() / "outside"), std::vector<std::string>{"secret.txt"});
        EXPECT_EQ(read_file(work.path() / "outside/secret.txt"), "secret");
        fs::remove(work.path() / "site.zip");
    }
}

// However much all of them walk together, sound links are each judged on
// their own: each of these walks 2,001 parts, all of them more than a million.
TEST_F(RepoExtractLinks, ManySoundLinksAreAllPlaced) {
    std::string padding;
    for (int i = 0; i < 2000; ++i) padding += "./";
    std::vector<ZipMember> members = {{"t", "t"}};
    for (int i = 0; i < 520; ++i) members.push_back(zip_link(fmt::format("l{}", i), padding + "t", true));
    RunResult r = extract(zip_archive(members), "x");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_TRUE(r.out_json()["data"].contains("extracted_to")) << r.out;
    EXPECT_EQ(names_in(work.path() / "x").size(), 521u);
    EXPECT_EQ(read_file(work.path() / "x/l519"), "t");
}

}  // namespace
}  // namespace orik::test
