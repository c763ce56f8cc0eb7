// repo clone and pull given names no file system takes (longer than 255
// bytes): each such entry, a file or a directory, is skipped with a warning
// and the walk goes on to write the rest.
#include <gtest/gtest.h>

#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/served_repo.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

class RepoCloneLongNames : public RegistryTest {
protected:
    TempDir work;
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
    }
};

TEST_F(RepoCloneLongNames, ANameTooLongIsSkippedAndTheRestWritten) {
    const std::string longest(255, 'n'), over(256, 'o');
    ServedRepo repo;
    repo.listings[""] = Json::array({{{"name", over}},
                                     {{"name", over + "-dir"}, {"type", "dir"}},
                                     {{"name", "docs"}, {"type", "dir"}},
                                     {{"name", "after.md"}}});
    repo.listings["docs"] = Json::array({{{"name", over}}, {{"name", longest}}});
    repo.files = {{over, "over"}, {"after.md", "A"}, {"docs/" + longest, "L"}, {"docs/" + over, "over"}};
    repo.serve(registry, "alice/site");
    for (const char* verb : {"clone", "pull"}) {
        SCOPED_TRACE(verb);
        registry.clear_requests();
        RunResult r = env.run({"repo", verb, "alice/site", "--dir", "site", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"]["files"], 2);
        const std::string why = ": it has a name of more than 255 bytes\n";
        // Paths past 200 bytes are shown cut, with their length.
        for (const std::string& path : {over, over + "-dir", "docs/" + over})
            EXPECT_NE(r.err.find("warning: skipping repository entry \"" + path.substr(0, 200) + "\"... (" +
                                 std::to_string(path.size()) + " bytes)" + why),
                      std::string::npos)
                << path << "\n" << r.err;
        EXPECT_EQ(names_in(work / "site"), (std::vector<std::string>{"after.md", "docs"}));
        EXPECT_EQ(names_in(work / "site/docs"), std::vector<std::string>{longest});
        EXPECT_EQ(read_file(work / "site/after.md"), "A");
        for (const auto& request : registry.requests())
            EXPECT_EQ(request.target.find(over), std::string::npos) << "asked for: " << request.target;
    }
}

}  // namespace
}  // namespace orik::test
