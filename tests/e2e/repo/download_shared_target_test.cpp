// repo download --extract into a directory where another user can make or
// rename entries: nothing that user lays there decides what the run removes
// or where unzip writes.
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/fs.hpp"
#include "e2e/repo/download_fixture.hpp"
#include "support/access_acl.hpp"
#include "support/account_entries.hpp"
#include "support/child_process.hpp"
#include "support/held_unzip.hpp"
#include "support/read_file.hpp"
#include "support/tree_owner.hpp"
#include "support/written_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class RepoExtractSharedTarget : public RepoDownloadOtherUserTest {
protected:
    const fs::path x = work.path() / "x";
    const std::vector<std::string> args{"repo", "download", "team/site", "--extract", "x", "--json"};

    void SetUp() override {
        RepoDownloadOtherUserTest::SetUp();
        if (IsSkipped()) return;
        registry.on("GET", "/api/pages/team/site/archive", Reply::text(200, archive, "application/zip"));
    }
};

// A directory of the form a killed run leaves, with an ended process id,
// that the other user laid in the target, stays as it is, wherever that
// user could lay it.
TEST_F(RepoExtractSharedTarget, AnotherUsersLeftoverIsNeverSwept) {
    const std::string planted = ".orik-wiki-unzip-" + std::to_string(ended_process_id()) + "-0123456789abcdef";
    struct Case {
        const char* what;
        fs::perms mode;
        bool theirs;  // x belongs to the other user
    };
    const std::vector<Case> cases = {
        {"shared with the sticky bit", fs::perms::all | fs::perms::sticky_bit, false},
        {"shared without it", fs::perms::all, false},
        {"made by that user", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directory(x);
        fs::permissions(x, c.mode);
        if (c.theirs) {
            ASSERT_EQ(::chown(x.c_str(), OTHER_USER, OTHER_USER), 0);
        }
        as_other_user([&] {
            write_file_creating_dirs(x / planted / "a/v000", "theirs");
            write_file_creating_dirs(x / planted / "a/v001", "theirs");
            fs::create_directory_symlink(victim, x / planted / "a/sub");
            return true;
        });
        RunResult r = env.run(args);
        // A target of theirs is refused before anything is asked.
        ASSERT_EQ(r.status, c.theirs ? 1 : 0) << r.err;
        if (!c.theirs) {
            EXPECT_EQ(r.out_json()["data"]["extracted_to"], "x") << r.out;
        }
        std::vector<std::string> after{planted, "README.md", "docs"};
        if (c.theirs) after = {planted};
        EXPECT_EQ(names_in(x), after);
        EXPECT_EQ(names_in(x / planted / "a"), (std::vector<std::string>{"sub", "v000", "v001"}));
        EXPECT_EQ(names_in(victim), std::vector<std::string>{"mine.txt"});
        fs::remove_all(x);
    }
}

// A directory of the user's in the target that the other user renamed to
// the form a killed run leaves stays whole: the user's files are not theirs
// to have removed.
TEST_F(RepoExtractSharedTarget, AUsersDirectoryRenamedToALeftoversFormStaysWhole) {
    const std::string form = ".orik-wiki-unzip-" + std::to_string(ended_process_id()) + "-0123456789abcdef";
    write_file_creating_dirs(x / "notes" / "today.txt", "mine");
    fs::permissions(x, fs::perms::all);
    as_other_user([&] {
        fs::rename(x / "notes", x / form);
        return true;
    });
    RunResult r = env.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(try_read_file(x / form / "today.txt").value_or("<gone>"), "mine");
}

// The target is the user's (uid 2000's, whose group is their own), shared
// with one team mate as `setfacl -m u:2001:rwx x` leaves it: its mode reads
// 0775, the group bits being the ACL's mask, and the mate may rename the
// user's entries there. A directory of the user's the mate renamed to the
// form a killed run leaves stays whole.
TEST_F(RepoExtractSharedTarget, AnACLLettingAnotherUserWriteKeepsTheUsersDirectoriesThere) {
    const AccountEntries accounts(
        {account_entry("user", THE_USER, THE_USER), account_entry("mate", TEAM_MATE, TEAM_MATE)},
        {group_entry("user", THE_USER), group_entry("mate", TEAM_MATE)});
    const std::string form = ".orik-wiki-unzip-" + std::to_string(ended_process_id()) + "-0123456789abcdef";
    write_file_creating_dirs(x / "precious" / "today.txt", "mine");
    ASSERT_TRUE(give_tree(x, THE_USER, THE_USER));
    ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));
    fs::permissions(x, fs::perms(0755));
    if (!set_acl(x, {{ACL_USER_OBJ, 7}, {ACL_USER, 7, TEAM_MATE}, {ACL_GROUP_OBJ, 5}, {ACL_MASK, 7}, {ACL_OTHER, 5}}))
        GTEST_SKIP() << "no ACLs on this file system";
    env.run_as(RunAs{TEAM_MATE, TEAM_MATE, {}});
    RunResult moved = env.run_program("/bin/mv", {(x / "precious").string(), (x / form).string()});
    ASSERT_EQ(moved.status, 0) << moved.err;

    // From the user's home, where the archive is kept.
    env.set_cwd(env.home());
    env.run_as(RunAs{THE_USER, THE_USER, {}});
    env.use_accounts(&accounts);
    RunResult r = env.run({"repo", "download", "team/site", "--extract", x.string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(try_read_file(x / form / "today.txt").value_or("<gone>"), "mine");
}

// The other user renames the private directory the moment it is made and
// lays a link to the victim's directory under its name: unzip still writes
// where the run holds its directory, and the files reach the target.
TEST_F(RepoExtractSharedTarget, RenamingThePrivateDirectoryMovesNoWrite) {
    fs::create_directory(x);
    fs::permissions(x, fs::perms::all);
    HeldUnzip unzip(env);
    std::optional<RunResult> r = unzip.run(args, [&] {
        std::vector<std::string> made = names_in(x);
        ASSERT_EQ(made.size(), 1u);
        as_other_user([&] {
            fs::rename(x / made[0], x / "stolen");
            fs::create_directory_symlink(victim, x / made[0]);
            return true;
        });
    });
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->out_json()["data"]["extracted_to"], "x") << r->out;
    EXPECT_EQ(names_in(victim), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(read_file(x / "README.md"), "# site\n");
    EXPECT_EQ(read_file(x / "docs/a.md"), "a");
}

}  // namespace
}  // namespace orik::test
