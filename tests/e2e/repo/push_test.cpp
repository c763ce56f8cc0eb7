// repo push: the reference, the files collected, and the one multipart commit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "support/advised_command.hpp"
#include "support/child_process.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"
#include "support/temp_dir.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

constexpr const char* MISSING_REFERENCE =
    "no page reference. --files is variadic, so `repo push --files a b c <owner>/<slug>` lets --files swallow the "
    "reference. Put the reference FIRST (`repo push <owner>/<slug> --files a b c`), or leave an owner/slug token last.";

class RepoPush : public RegistryTest {
protected:
    TempDir work;
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
        registry.on("POST", "/api/pages/alice/site/files", Reply::json(200, {{"commit", "abc123"}}));
    }
    // (file name, content) of each "files" part, after checking the form's shape.
    std::vector<std::pair<std::string, std::string>> pushed(const std::string& message) {
        auto reqs = registry.requests_to("POST", "/api/pages/alice/site/files");
        EXPECT_EQ(reqs.size(), 1u);
        if (reqs.empty()) return {};
        const auto& parts = reqs[0].parts;
        EXPECT_FALSE(parts.empty());
        if (parts.empty()) return {};
        EXPECT_EQ(parts[0].name, "message");
        EXPECT_EQ(parts[0].content, message);
        EXPECT_FALSE(parts[0].filename);
        std::vector<std::pair<std::string, std::string>> out;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].name, "files");
            EXPECT_EQ(parts[i].content_type, "") << parts[i].filename.value_or("");
            out.emplace_back(parts[i].filename.value_or("<none>"), parts[i].content);
        }
        return out;
    }
};

// Root only: a working directory others may look into, and a directory of
// the victim's, shut to them, with a secret that no link another user lays
// may bring into a push.
class RepoPushOtherUser : public RepoPush {
protected:
    TempDir victims;
    fs::path secret;
    void SetUp() override {
        RepoPush::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        secret = victims.write("secret.txt", "the victim's");
        fs::permissions(victims.path(), fs::perms::owner_all);
    }
    // How a message tells the other user's link at `name`, not gone through:
    // laid in a directory of the user's, it is theirs to remove.
    static std::string unfollowed(const std::string& name) {
        return name + " is a link owned by " + user_name(OTHER_USER) +
               ", and no link of another user's is followed: remove the link, or name a place of your own";
    }
};

TEST_F(RepoPush, TheReferenceComesFirstOrAsTheLastFilesToken) {
    work.write("a.md", "A");
    work.write("b.md", "B");
    fs::create_directories(work.path() / "team/site");
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: pushed a.md and b.md to alice/site
    };
    const std::vector<Case> cases = {
        {{"--files", "a.md", "b.md", "alice/site"}, ""},
        {{"alice/site", "--files", "a.md", "--files", "b.md"}, ""},
        {{"--files", "a.md", "b.md", "--", "alice/site"}, ""},
        {{"--files", "a.md", "b.md"}, MISSING_REFERENCE},
        {{"--files", "a.md", "team/site.old"}, MISSING_REFERENCE},
        // Something on disk by that name is a file argument, never the page.
        {{"--files", "a.md", "team/site"}, MISSING_REFERENCE},
        {{"--files", "alice/site"}, "nothing to push (no files matched)"},
        {{"alice/site", "--files", "a.md", "missing.md"}, "file not found: missing.md"},
        {{"alice/site", "--files", "team"}, "nothing to push (no files matched)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        registry.clear_requests();
        std::vector<std::string> args{"repo", "push"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--json");
        RunResult r = env.run(args);
        if (!c.error.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err_json()["data"]["error"], c.error) << r.err;
            EXPECT_TRUE(registry.requests().empty());
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"], (Json{{"commit", "abc123"}}));
        EXPECT_EQ(pushed("Update 2 file(s)"), (std::vector<std::pair<std::string, std::string>>{{"a.md", "A"}, {"b.md", "B"}}));
    }
}

TEST_F(RepoPush, LocalPathsBecomeRepositoryPaths) {
    TempDir elsewhere;
    elsewhere.write("abs/one.txt", "1");
    elsewhere.write("abs/deeper/two.txt", "2");
    work.write("docs/a.md", "a");
    work.write("c.md", "c");
    work.write("win\\style.md", "w");
    RunResult r = env.run({"repo", "push", "alice/site", "--files", "./docs", "././c.md", "win\\style.md",
                           (elsewhere.path() / "abs").string(), "-m", "mixed", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto files = pushed("mixed");
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0], (std::pair<std::string, std::string>{"docs/a.md", "a"}));
    EXPECT_EQ(files[1], (std::pair<std::string, std::string>{"c.md", "c"}));
    EXPECT_EQ(files[2], (std::pair<std::string, std::string>{"win/style.md", "w"}));
    // An absolute directory contributes bare file names, in directory order.
    std::set<std::pair<std::string, std::string>> tail(files.begin() + 3, files.end());
    EXPECT_EQ(tail, (std::set<std::pair<std::string, std::string>>{{"one.txt", "1"}, {"two.txt", "2"}}));
}

TEST_F(RepoPush, DirectoryWalksSkipHiddenVendoredAndPackedFilesAndLinkLoops) {
    work.write("docs/a.md", "a");
    work.write("docs/.env", "secret");
    work.write("docs/.github/ci.yml", "ci");
    work.write("docs/node_modules/x.js", "x");
    work.write("docs/pkg.tgz", "tgz");
    work.write("docs/build.TGZ", "TGZ");
    work.write("docs/sub/b.md", "b");
    fs::create_symlink(".", work.path() / "docs/sub/again");
    fs::create_symlink("..", work.path() / "docs/sub/up");
    fs::create_symlink("nowhere", work.path() / "docs/dangling");
    ::mkfifo((work.path() / "docs/pipe").c_str(), 0600);
    RunResult r = env.run({"repo", "push", "alice/site", "--files", "docs", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto files = pushed("Update 3 file(s)");
    std::set<std::string> names;
    for (const auto& f : files) names.insert(f.first);
    EXPECT_EQ(files.size(), names.size());
    EXPECT_EQ(names, (std::set<std::string>{"docs/a.md", "docs/build.TGZ", "docs/sub/b.md"}));
}

// A walk ends at a depth no real tree reaches: a tree of directories nested
// without end (another user's, in a directory they may write in) stops it
// with an error, nothing sent, rather than exhausting the program.
TEST_F(RepoPush, AWalkDeeperThanItsBoundStopsWithNothingSent) {
    struct Case {
        std::size_t depth;  // directories below the one named
        bool pushed;
    };
    for (const Case& c : {Case{64, true}, Case{65, false}}) {
        SCOPED_TRACE(c.depth);
        fs::remove_all(work / "docs");
        registry.clear_requests();
        fs::path deepest = "docs";
        for (std::size_t i = 0; i < c.depth; ++i) deepest /= "d";
        work.write((deepest / "f.md").string(), "f");
        RunResult r = env.run({"repo", "push", "alice/site", "--files", "docs", "--json"});
        if (c.pushed) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(pushed("Update 1 file(s)").size(), 1u);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"],
                  "local directory " + deepest.string() + " is more than 64 levels deep") << r.err;
        EXPECT_TRUE(registry.requests().empty());
    }
}

// In a directory another user may write in, the links they lay there, to a
// file and to a directory of files only the victim may read, are left out
// with a warning; the user's own links, to a file and to a directory, are
// followed as ever.
TEST_F(RepoPushOtherUser, OnlyTheUsersOwnLinksAreFollowed) {
    victims.write("inside/also.txt", "the victim's too");
    work.write("docs/a.md", "a");
    work.write("b.md", "b");
    work.write("more/c.md", "c");
    fs::permissions(work / "docs", fs::perms::all);
    fs::create_symlink("../b.md", work / "docs/own-file");
    fs::create_symlink("../more", work / "docs/own-dir");
    for (const auto& [to, at] : {std::pair{secret, work / "docs/their-file"}, {victims / "inside", work / "docs/their-dir"}}) {
        ChildOutcome laid = link_as_other_user(to, at);
        ASSERT_EQ(laid.exit_code, 0) << laid.err;
    }

    RunResult r = env.run({"repo", "push", "alice/site", "--files", "docs", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto files = pushed("Update 3 file(s)");
    std::set<std::pair<std::string, std::string>> got(files.begin(), files.end());
    EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{
                       {"docs/a.md", "a"}, {"docs/own-file", "b"}, {"docs/own-dir/c.md", "c"}}));
    for (const std::string name : {"docs/their-file", "docs/their-dir"})
        EXPECT_NE(r.err.find("warning: skipping local entry \"" + name + "\": " + unfollowed(name) + "\n"),
                  std::string::npos)
            << r.err;

    // A file named on the command line that is such a link is refused the
    // same way, naming it.
    fs::create_symlink(secret, work / "README.md");
    ASSERT_EQ(::lchown((work / "README.md").c_str(), OTHER_USER, OTHER_USER), 0);
    registry.clear_requests();
    RunResult named = env.run({"repo", "push", "alice/site", "--files", "README.md", "--json"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err_json()["data"]["error"], "reading README.md: " + unfollowed("README.md")) << named.err;
    // The command that removes the link is given to paste, never one that
    // makes it the user's.
    EXPECT_EQ(advised_command(named), "rm " + (work / "README.md").string()) << named.err;
    EXPECT_TRUE(registry.requests().empty());
}

// The directory named on the command line is judged at its last name as a
// file named there is: a link another user laid at it, to a directory only
// the victim may read, is not gone through however the name is written,
// and nothing is sent; a link of the user's own there is followed.
TEST_F(RepoPushOtherUser, ANamedDirectoryIsReachedThroughNoLinkOfAnotherUser) {
    work.write("more/c.md", "c");
    fs::create_directory(work / "shared");
    fs::permissions(work / "shared", fs::perms::all);
    ChildOutcome laid = link_as_other_user(victims.path(), work / "shared/docs");
    ASSERT_EQ(laid.exit_code, 0) << laid.err;
    fs::create_symlink("../more", work / "shared/own");

    for (const char* named : {"shared/docs", "shared/docs/", "shared/docs/."}) {
        SCOPED_TRACE(named);
        expect_refused_locally({"repo", "push", "alice/site", "--files", named},
                               std::string("reading ") + named + ": " + unfollowed("shared/docs"));
    }
    RunResult r = env.run({"repo", "push", "alice/site", "--files", "shared/own/", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pushed("Update 1 file(s)"), (std::vector<std::pair<std::string, std::string>>{{"shared/own/c.md", "c"}}));
}

TEST_F(RepoPush, TheMultipartCarriesBinaryContentAndSlashedNamesWithoutTypes) {
    std::string binary;
    for (int b = 255; b >= 0; --b) binary += static_cast<char>(b);
    work.write("img/logo.png", binary);
    work.write("docs/a.md", "# A\r\n");
    RunResult r = env.run({"repo", "commit", "--files", "docs/a.md", "img/logo.png", "alice/site", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pushed("Update 2 file(s)"),
              (std::vector<std::pair<std::string, std::string>>{{"docs/a.md", "# A\r\n"}, {"img/logo.png", binary}}));
    auto req = registry.requests_to("POST", "/api/pages/alice/site/files")[0];
    EXPECT_EQ(req.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
}

TEST_F(RepoPush, NonRegularTokensAndRefusalsSendNothingOrPrintTheError) {
    ::mkfifo((work.path() / "pipe").c_str(), 0600);
    RunResult r = env.run({"repo", "push", "alice/site", "--files", "pipe", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "reading pipe: not a regular file");
    EXPECT_TRUE(registry.requests().empty());

    work.write("a.md", "A");
    const Json refusal = {{"error", "too large"}, {"code", "PAYLOAD_TOO_LARGE"}};
    registry.on("POST", "/api/pages/alice/site/files", Reply::json(413, refusal));
    r = env.run({"repo", "push", "alice/site", "--files", "a.md", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"], (Json{{"http_status", 413}, {"response", refusal}}));
}

}  // namespace
}  // namespace orik::test
