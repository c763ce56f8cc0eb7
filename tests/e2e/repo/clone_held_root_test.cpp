// repo clone and pull where another user can rename entries beside the
// target: the target is held from before the first request, and every file
// lands below the directory held, whatever is renamed or laid at its name
// between one file and the next.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/repo/download_fixture.hpp"
#include "support/child_process.hpp"
#include "support/read_file.hpp"
#include "support/served_repo.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

using RepoCloneHeldRoot = RepoDownloadOtherUserTest;

// While the second file is asked for, the other user renames the target
// aside and lays a link to a directory of the victim's at its name: that
// file and the ones after it, in a directory below too, land in the target
// first opened, and nothing reaches the victim's directory.
TEST_F(RepoCloneHeldRoot, EveryFileLandsBelowTheTargetFirstOpened) {
    make_shared();
    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([{"name": "a.md"}, {"name": "b.md"}, {"name": "docs", "type": "dir"}])");
    repo.listings["docs"] = Json::parse(R"([{"name": "c.md"}])");
    repo.files = {{"a.md", "A"}, {"b.md", "B"}, {"docs/c.md", "C"}};
    repo.serve(registry, "alice/site");
    const fs::path target = shared / "site";
    registry.on("GET", "/api/pages/alice/site/files/b.md", [&](const RecordedRequest&) {
        ChildOutcome swapped = swap_for_link_as_other_user(target, victim);
        EXPECT_EQ(swapped.exit_code, 0) << swapped.err;
        return Reply::text(200, "B", "application/octet-stream");
    });
    for (const char* verb : {"clone", "pull"}) {
        SCOPED_TRACE(verb);
        // pull writes into a target that is there already.
        if (std::string(verb) == "pull") fs::create_directory(target);
        RunResult r = env.run({"repo", verb, "alice/site", "--dir", "shared/site", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"]["files"], 3);
        EXPECT_EQ(names_in(victim), std::vector<std::string>{"mine.txt"});
        const fs::path moved = shared / "site.moved";
        EXPECT_EQ(names_in(moved), (std::vector<std::string>{"a.md", "b.md", "docs"}));
        EXPECT_EQ(read_file(moved / "docs/c.md"), "C");
        fs::remove(target);
        fs::remove_all(moved);
    }
}

}  // namespace
}  // namespace orik::test
