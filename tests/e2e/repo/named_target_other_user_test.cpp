// The directory a verb names as the target it writes into (repo clone and
// pull --dir, release download --out, repo download --extract), where
// another user laid something at its name before the run: their link is
// gone through no more than at a file named, their directory is not written
// into, and either is refused, naming its owner, before anything is asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/repo/download_fixture.hpp"
#include "support/advised_command.hpp"
#include "support/child_process.hpp"
#include "support/read_file.hpp"
#include "support/served_repo.hpp"
#include "support/tree_owner.hpp"
#include "support/written_file.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

using NamedTargetOtherUser = RepoDownloadOtherUserTest;

TEST_F(NamedTargetOtherUser, AnotherUsersLinkOrDirectoryAtTheTargetIsRefused) {
    make_shared();
    const std::string owner = user_name(OTHER_USER);
    struct Case {
        const char* what;
        std::vector<std::string> line;
        bool link;  // the other user laid a link to the victim's directory, else made the directory
        std::string error;
    };
    // Their link is told as any link of another user's that is not gone
    // through: laid where others may write, it is to be removed, never
    // adopted.
    auto unfollowed = [&](const std::string& shown) {
        return shown + " is a link owned by " + owner +
               ", and no link of another user's is followed: remove the link, or name a place of your own";
    };
    const std::string dir_advice = "run this as that user, or name a place of your own";
    const std::vector<Case> cases = {
        {"clone into their link", {"repo", "clone", "alice/site", "--dir", "shared/out"}, true,
         unfollowed("shared/out")},
        {"pull into their directory", {"repo", "pull", "alice/site", "--dir", "shared/out"}, false,
         "shared/out belongs to " + owner + ", and no writing goes into another user's directory: " +
             dir_advice},
        {"assets into their link, named with a trailing slash",
         {"release", "download", "acme/tool", "1.0", "--out", "shared/out/"}, true,
         unfollowed("shared/out/")},
        {"assets into their directory", {"release", "download", "acme/tool", "1.0", "--out", "shared/out"}, false,
         "shared/out belongs to " + owner + ", and no writing goes into another user's directory: " +
             dir_advice},
        {"an extraction into their link", {"repo", "download", "team/site", "--extract", "shared/out"}, true,
         unfollowed("shared/out")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(shared / "out");
        as_other_user([&] {
            if (c.link) fs::create_directory_symlink(victim, shared / "out");
            else fs::create_directory(shared / "out");
            return true;
        });
        expect_refused_locally(c.line, c.error);
        EXPECT_EQ(names_in(victim), std::vector<std::string>{"mine.txt"});
        if (!c.link) {
            EXPECT_EQ(names_in(shared / "out"), std::vector<std::string>{});
        }
    }
}

// Another user's link at the target, laid in a directory others may write
// in, leads where they chose (here a directory of root's, shut to all): it
// is never adopted. The refusal says to remove it, or, where the sticky bit
// keeps it theirs, to have them remove it, or to name a place of your own;
// its command, followed once by the one it is for, lets the clone through
// into a directory of the reader's own, and the other user's entries stay
// theirs.
TEST_F(NamedTargetOtherUser, AnotherUsersLinkAtTheTargetIsRemovedNeverAdopted) {
    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([{"name": "a.md"}])");
    repo.files = {{"a.md", "A"}};
    repo.serve(registry, "alice/site");
    const fs::path chosen = work / "chosen";
    const RunAs user{THE_USER, THE_USER, {}};
    const RunAs other{OTHER_USER, OTHER_USER, {}};
    struct Case {
        const char* what;
        std::optional<RunAs> reader;  // root where nullopt
        fs::perms shared;
        std::optional<RunAs> remover;  // who follows the advice
        std::string remedy;
    };
    const fs::perms sticky = fs::perms::all | fs::perms::sticky_bit;
    const std::vector<Case> cases = {
        {"root, in a directory open to all", std::nullopt, fs::perms::all, std::nullopt, "remove the link"},
        {"root, under the sticky bit", std::nullopt, sticky, std::nullopt, "remove the link"},
        {"the user, in a directory open to all", user, fs::perms::all, user, "remove the link"},
        {"the user, under the sticky bit", user, sticky, other, "have them remove it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_shared(c.shared);
        fs::remove_all(chosen);
        fs::create_directory(chosen);
        fs::permissions(chosen, fs::perms::owner_all);
        as_other_user([&] {
            fs::create_directory_symlink(chosen, shared / "out");
            write_file_atomic(shared / "theirs.txt", "theirs\n");
            return true;
        });
        const Owners before = others_entries({shared}, c.reader ? c.reader->uid : 0);
        auto clone = [&] {
            env.run_as(c.reader);
            RunResult r = env.run({"repo", "clone", "alice/site", "--dir", "shared/out", "--json"});
            env.run_as(std::nullopt);
            return r;
        };
        RunResult r = clone();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(error_envelope(r)["data"]["error"], "shared/out is a link owned by " + user_name(OTHER_USER) +
                                                          ", and no link of another user's is followed: " + c.remedy +
                                                          ", or name a place of your own")
            << r.err;
        EXPECT_EQ(advised_command(r), "rm " + (shared / "out").string()) << r.err;

        EXPECT_EQ(rounds_until_it_works(env, clone, Follower(c.remover)), 1);
        EXPECT_EQ(names_in(chosen), std::vector<std::string>{});
        EXPECT_EQ(read_file(shared / "out" / "a.md"), "A");
        EXPECT_EQ(taken_from_them(before), std::vector<std::string>{});
    }
}

// A link of the user's own at the target is theirs to point anywhere: the
// clone goes where it leads.
TEST_F(NamedTargetOtherUser, TheUsersOwnLinkAtTheTargetIsFollowed) {
    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([{"name": "a.md"}])");
    repo.files = {{"a.md", "A"}};
    repo.serve(registry, "alice/site");
    fs::create_directory(work / "checkouts");
    fs::create_directory_symlink("checkouts", work / "site");
    RunResult r = env.run({"repo", "clone", "alice/site", "--dir", "site", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work / "checkouts/a.md"), "A");
}

// A target of the user's that others may add to (one made open to all for
// sharing): a directory another user made in it, with a file of theirs at a
// name the repository has, never makes the file written there theirs. It is
// the user's, with the bits their umask gives, however the other user laid
// theirs.
TEST_F(NamedTargetOtherUser, AFileBelowTheTargetNeverGoesToWhoeverLaidItsDirectory) {
    make_shared(fs::perms::all | fs::perms::sticky_bit);
    as_other_user([&] {
        fs::create_directory(shared / "docs");
        write_file_atomic(shared / "docs" / "guide.md", "theirs\n");
        fs::permissions(shared / "docs" / "guide.md", fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::others_read);
        return true;
    });
    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([{"name": "docs", "type": "dir"}])");
    repo.listings["docs"] = Json::parse(R"([{"name": "guide.md"}])");
    repo.files = {{"docs/guide.md", "private\n"}};
    repo.serve(registry, "alice/site");
    env.set_umask(077);
    RunResult r = env.run({"repo", "pull", "alice/site", "--dir", "shared", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st{};
    ASSERT_EQ(::lstat((shared / "docs" / "guide.md").c_str(), &st), 0);
    EXPECT_EQ(read_file(shared / "docs" / "guide.md"), "private\n");
    EXPECT_EQ(st.st_uid, 0u) << "the other user owns what the registry sent";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace orik::test
