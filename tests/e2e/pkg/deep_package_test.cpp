// A package directory nested deeper than a walk goes (another user who may
// write in it can nest one without end) stops pack, publish and lint with an
// error naming where, before anything is packed or sent; one nested to the
// bound is walked whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/pkg/author_fixture.hpp"
#include "support/read_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class DeepPackage : public AuthorTest {
protected:
    void SetUp() override {
        AuthorTest::SetUp();
        write_manifest(valid_manifest());
        // A README the lint finds nothing in.
        pkg.write("README.md", "# Tool\n\n" + std::string(200, 'r') + "\n");
        env.set("ORIK_RAVU_TOKEN", "tok-deep");
        registry.on("POST", "/api/packages/tool/publish",
                    Reply::json(200, {{"owner", "alice"}, {"url", "/alice/tool"}, {"visibility", "public"}}));
    }
};

TEST_F(DeepPackage, AWalkDeeperThanItsBoundStopsWithAnErrorNamingWhere) {
    for (std::size_t depth : {64u, 65u}) {
        fs::remove_all(pkg / "d");
        fs::path deepest;
        for (std::size_t i = 0; i < depth; ++i) deepest /= "d";
        pkg.write((deepest / "f.txt").string(), "deep");
        const bool walked = depth == 64;
        for (const std::string verb : {"pack", "lint", "publish"}) {
            SCOPED_TRACE(verb + " at depth " + std::to_string(depth));
            fs::remove(pkg / "tool-1.0.0.tgz");
            registry.clear_requests();
            RunResult r = env.run({"pkg", verb, "--json"});
            auto uploads = registry.requests_to("POST", "/api/packages/tool/publish");
            if (!walked) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err_json()["data"]["error"],
                          "local directory " + deepest.string() + " is more than 64 levels deep")
                    << r.err;
                EXPECT_FALSE(fs::exists(pkg / "tool-1.0.0.tgz"));
                EXPECT_TRUE(uploads.empty());
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string member = "./" + (deepest / "f.txt").string();
            if (verb == "pack") {
                std::vector<std::string> packed = members(read_file(pkg / "tool-1.0.0.tgz"));
                EXPECT_NE(std::find(packed.begin(), packed.end(), member), packed.end());
            }
            if (verb == "publish") {
                ASSERT_EQ(uploads.size(), 1u);
                std::vector<std::string> sent = members(uploads[0].parts[1].content);
                EXPECT_NE(std::find(sent.begin(), sent.end(), member), sent.end());
            }
        }
    }
}

}  // namespace
}  // namespace orik::test
