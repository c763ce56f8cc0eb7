// repo download --extract into a directory root made (a CI step's), or one
// to be made in it, run by the user: refused before the archive is asked
// for, so that nothing is downloaded or left behind, naming the directory
// and root; and the command it advises, pasted as printed, lets the
// extraction through the first time. Root plays the user (through
// setpriv), so this runs as root only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/repo/download_fixture.hpp"
#include "support/advised_command.hpp"
#include "support/read_file.hpp"
#include "support/tree_owner.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class RepoDownloadRootsTarget : public RepoDownloadTest {
protected:
    const RunAs user{THE_USER, THE_USER, {}};

    void SetUp() override {
        RepoDownloadTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));
        ASSERT_TRUE(give_tree(work.path(), THE_USER, THE_USER));
        ASSERT_TRUE(give_tree(tmp.path(), THE_USER, THE_USER));
        serve(archive_reply());
    }
};

TEST_F(RepoDownloadRootsTarget, IsRefusedBeforeTheDownloadAndItsAdviceWorks) {
    // Outside the user's own directories, as a CI checkout is.
    TempDir srv;
    fs::permissions(srv.path(), fs::perms(0755));
    const fs::path ci = srv / "srv ci";
    struct Case {
        const char* what;
        fs::path target;
        fs::path refusing;  // root's directory the refusal names
        std::string doing;
    };
    const std::vector<Case> cases = {
        {"an existing directory", ci / "ex dir", ci / "ex dir", "extracting into"},
        {"a directory to be made", ci / "new dir", ci, "creating"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(ci);
        fs::create_directories(c.refusing);
        fs::permissions(ci, fs::perms(0755));
        fs::permissions(c.refusing, fs::perms(0755));
        registry.clear_requests();
        auto extract = [&] {
            env.run_as(user);
            RunResult r = env.run({"repo", "download", "team/site", "--extract", c.target.string(), "--json"});
            env.run_as(std::nullopt);
            return r;
        };
        RunResult r = extract();
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string advice = "sudo chown -R 2000 '" + c.refusing.string() + "'";
        EXPECT_EQ(error_envelope(r)["data"].value("error", ""),
                  c.doing + " " + c.target.string() + ": Permission denied (os error 13); " + c.refusing.string() +
                      " belongs to root: make it yours, or run this as root");
        EXPECT_EQ(advised_command(r), advice) << r.err;
        EXPECT_TRUE(registry.requests().empty());
        EXPECT_EQ(names_in(work.path()), std::vector<std::string>{});

        EXPECT_EQ(rounds_until_it_works(env, extract, user), 1);
        EXPECT_EQ(read_file(c.target / "docs" / "a.md"), "a");
        EXPECT_EQ(names_in(work.path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace orik::test
