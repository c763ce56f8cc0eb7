// repo download --extract: unzip unpacks exactly the archive saved, whatever
// its name, one that fails is named with how it ended, and one that cannot
// be started leaves the archive kept as a zip.
#include <gtest/gtest.h>

#include "support/fd_listing.hpp"
#include "support/programs_on_path.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

class RepoUnzipRun : public RegistryTest {
protected:
    TempDir work;
    const std::string archive = zip_archive({{"README.md", "# site\n"}, {"docs/a.md", "a"}});
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
    }
    void serve(const std::string& body, std::optional<std::string> disposition = std::nullopt) {
        Reply r = Reply::text(200, body, "application/zip");
        if (disposition) r.headers.emplace_back("Content-Disposition", *disposition);
        registry.on("GET", "/api/pages/team/site/archive", std::move(r));
    }
};

// Whatever an unzip that fails left behind, shut directories included, goes
// with the directory it worked in; nothing reaches the target. The hints say
// how unzip ended and advise no extraction by hand: unzip run so would write
// through the user's link in the target.
TEST_F(RepoUnzipRun, AnUnzipThatFailsLeavesNothingInTheTarget) {
    fs::create_directories(work.path() / "outside");
    fs::create_directories(work.path() / "x");
    fs::create_directory_symlink("../outside", work.path() / "x/docs");
    const std::string leaves_half = "mkdir -p \"$4/half/way\" && echo x > \"$4/half/way/f\" && "
                                    "chmod 0 \"$4/half/way/f\" \"$4/half/way\" \"$4/half\"\n";
    struct Case {
        const char* what;
        std::optional<std::string> stub;  // the real unzip without one
        std::string archive;
        std::string ended;
    };
    const std::vector<Case> cases = {
        {"exit status", leaves_half + "exit 2\n", archive, "exit status: 2"},
        {"signal", leaves_half + "kill -KILL $$\n", archive, "signal: 9 (SIGKILL)"},
        // It asks whether to replace the second README.md, and reads "none".
        {"name held twice", std::nullopt,
         zip_archive({{"docs/pwned.txt", "pwned"}, {"README.md", "one"}, {"README.md", "two"}}), "exit status: 1"},
    };
    const std::string path = std::getenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir bin;
        if (c.stub) {
            fs::path stub = bin.write("unzip", "#!/bin/sh\n" + *c.stub);
            fs::permissions(stub, fs::perms::owner_all);
        }
        env.set("PATH", bin.path().string() + ":" + path);
        serve(c.archive);
        RunResult r = env.run({"repo", "download", "team/site", "--extract", "x", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        EXPECT_EQ(out["data"], (Json{{"zip", "site.zip"}, {"bytes", c.archive.size()}, {"reference", "team/site"}}));
        EXPECT_EQ(out["hints"],
                  (Json::array({{{"level", "warn"},
                                 {"code", "UNZIP_UNAVAILABLE"},
                                 {"message", "`unzip` ran and failed (" + c.ended + "), so the archive is kept as a zip"}},
                                {{"level", "info"},
                                 {"code", "ARCHIVE_KEPT"},
                                 {"message", "the archive is kept at site.zip"}}})));
        EXPECT_EQ(names_in(work.path() / "x"), std::vector<std::string>{"docs"});
        EXPECT_TRUE(fs::is_empty(work.path() / "outside"));
        EXPECT_EQ(read_file(work.path() / "site.zip"), c.archive);
        fs::remove(work.path() / "site.zip");
    }
}

// An unzip that cannot be started, in each way, leaves the archive saved
// and kept as a zip, with the extraction advised by hand: the target holds
// nothing then.
TEST_F(RepoUnzipRun, AnUnzipThatCannotBeStartedKeepsTheArchiveAsAZip) {
    const bool limits_hold = run_as_a_user_of_its_own(env, {env.home(), work.path()});
    for (Unstartable how : kEveryWayToFail) {
        SCOPED_TRACE(described(how));
        if (how == Unstartable::process_limit && !limits_hold) continue;
        ProgramsOnPath programs(env, env.home() / "programs", {"unzip"});
        programs.unstartable("unzip", how);
        serve(archive);
        RunResult r = env.run({"repo", "download", "team/site", "--extract", "x", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["hints"],
                  (Json::array({{{"level", "warn"},
                                 {"code", "UNZIP_UNAVAILABLE"},
                                 {"message", "could not run `unzip`, so the archive is kept as a zip"},
                                 {"action", "extract it manually: unzip site.zip -d x"}}})));
        EXPECT_TRUE(fs::is_empty(work.path() / "x"));
        EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
        fs::remove(work.path() / "site.zip");
    }
}

// unzip reads a name given as its archive as a pattern of names: whatever
// the archive is called, by the registry or by -o, it unpacks that archive
// alone, never a file of the user's that the name matches as a pattern.
TEST_F(RepoUnzipRun, TheSavedArchiveIsTheOneUnpackedWhateverItsName) {
    const std::string theirs = zip_archive({{"THEIRS.txt", "not from the registry"}});
    struct Case {
        std::vector<std::string> extra;
        std::optional<std::string> disposition;
        std::string saved;
        std::string matched;  // a file of the user's the name matches as a pattern
    };
    const std::vector<Case> cases = {
        {{}, "attachment; filename=\"*.zip\"", "*.zip", "mine.zip"},
        {{}, "attachment; filename=\"?.zip\"", "?.zip", "a.zip"},
        {{}, "attachment; filename=\"[ab].zip\"", "[ab].zip", "a.zip"},
        {{"-o", "*.zip"}, std::nullopt, "*.zip", "mine.zip"},
        {{"-o", "s?te.zip"}, std::nullopt, "s?te.zip", "sXte.zip"},
        {{"-o", "site[1].zip"}, std::nullopt, "site[1].zip", "site1.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        work.write(c.matched, theirs);
        serve(archive, c.disposition);
        std::vector<std::string> args{"repo", "download", "team/site", "--extract", "x", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"],
                  (Json{{"extracted_to", "x"}, {"bytes", archive.size()}, {"reference", "team/site"}}))
            << r.out;
        EXPECT_EQ(names_in(work.path() / "x"), (std::vector<std::string>{"README.md", "docs"}));
        EXPECT_EQ(names_in(work.path()), (std::vector<std::string>{c.matched, "x"}));
        EXPECT_EQ(read_file(work.path() / c.matched), theirs);
        fs::remove_all(work.path() / "x");
        fs::remove(work.path() / c.matched);
    }
}

// unzip starts with the standard streams and the archive alone: not the
// run's connection to the registry, nor any other descriptor of the run's.
TEST_F(RepoUnzipRun, UnzipGetsTheStandardStreamsAndTheArchiveAlone) {
    TempDir bin, seen;
    // It notes the archive's name it is given, "/proc/self/fd/<n>", then lists.
    const std::string notes_archive = "printf '%s\\n' \"$2\" > '" + (seen / "archive").string() + "'\n";
    fs::path stub = bin.write("unzip", "#!/bin/sh\n" + notes_archive + exec_fd_lister(seen / "fds"));
    fs::permissions(stub, fs::perms::owner_all);
    env.set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    serve(archive);
    RunResult r = env.run({"repo", "download", "team/site", "--extract", "x"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string given = slurp(seen / "archive");
    ASSERT_EQ(given.rfind("/proc/self/fd/", 0), 0u) << given;
    const int archive_fd = std::stoi(given.substr(std::string("/proc/self/fd/").size()));
    const std::string listing = slurp(seen / "fds");
    EXPECT_EQ(listed_fds(listing), (std::vector<int>{0, 1, 2, archive_fd})) << listing;
}

}  // namespace
}  // namespace orik::test
