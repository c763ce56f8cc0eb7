// repo clone and pull of names holding a backslash, an ordinary byte of a
// file name here: each is written under its own name, and an entry skipped
// among them stops nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/registry_test.hpp"
#include "support/served_repo.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

class RepoBackslashNames : public RegistryTest {
protected:
    TempDir work;
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
    }
};

// Backslash names first, among and after the others, in a directory's name
// too; entries refused for a ".." part or a NUL byte sit among them.
TEST_F(RepoBackslashNames, AreWrittenAndTheRestGoesOn) {
    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([
        {"name": "bs\\x.txt"},
        {"name": "a.md"},
        {"name": "up", "path": "../up.txt"},
        {"name": "..\\..\\up.txt"},
        {"name": "win\\dir", "type": "dir"},
        {"name": "nul", "path": "a\u0000b.txt"},
        {"name": "\\"},
        {"name": "z.md"},
        {"name": "bs\\y.txt"}
    ])");
    repo.listings["win\\dir"] = Json::parse(R"([{"name": "c\\d.md"}, {"name": "e.md"}])");
    repo.files = {{"bs\\x.txt", "x"}, {"a.md", "a"},      {"..\\..\\up.txt", "up"},    {"\\", "slash"},
                  {"z.md", "z"},      {"bs\\y.txt", "y"}, {"win\\dir/c\\d.md", "cd"}, {"win\\dir/e.md", "e"}};
    repo.serve(registry, "alice/site");

    struct Case {
        const char* verb;
        const char* dir;
        bool stale;  // the target holds an older copy of each file
    };
    const std::vector<Case> cases = {{"clone", "fresh", false}, {"pull", "checkout", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        fs::path site = work.path() / c.dir;
        if (c.stale)
            for (const auto& [path, bytes] : repo.files) {
                fs::create_directories((site / path).parent_path());
                std::ofstream(site / path) << "stale";
            }
        RunResult r = env.run({"repo", c.verb, "alice/site", "--dir", c.dir, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"]["files"], repo.files.size());
        for (const auto& [path, bytes] : repo.files) EXPECT_EQ(slurp(site / path), bytes) << path;
        EXPECT_EQ(names_in(site), (std::vector<std::string>{"..\\..\\up.txt", "\\", "a.md", "bs\\x.txt", "bs\\y.txt",
                                                            "win\\dir", "z.md"}))
            << "nothing else, and no temporary copy left";
        EXPECT_EQ(names_in(site / "win\\dir"), (std::vector<std::string>{"c\\d.md", "e.md"}));
        EXPECT_FALSE(fs::exists(work.path() / "up.txt"));
        for (const char* warning : {R"("../up.txt": it has a ".." part)", R"("a\u0000b.txt": it holds a NUL byte)"})
            EXPECT_NE(r.err.find(std::string("warning: skipping repository entry ") + warning), std::string::npos)
                << warning << "\n" << r.err;
    }
}

}  // namespace
}  // namespace orik::test
