// repo download: the streamed archive, its name, completeness, the move into
// place and the optional unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/fs.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

mode_t test_umask() {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

class RepoDownload : public RegistryTest {
protected:
    TempDir work;
    TempDir tmp;
    const std::string archive = zip_archive({{"README.md", "# site\n"}, {"docs/a.md", "a"}});
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
        env.set("TMPDIR", tmp.path().string());
    }
    void serve(Reply reply, const std::string& page = "team/site") {
        registry.on("GET", "/api/pages/" + page + "/archive", std::move(reply));
    }
    Reply archive_reply(std::optional<std::string> disposition = std::nullopt) const {
        Reply r = Reply::text(200, archive, "application/zip");
        if (disposition) r.headers.emplace_back("Content-Disposition", *disposition);
        return r;
    }
};

TEST_F(RepoDownload, TheArchiveIsSavedUnderTheRightName) {
    work.write("package.json", "{}");
    fs::create_directories(work.path() / "x");
    struct Case {
        std::vector<std::string> extra;
        std::optional<std::string> disposition;
        std::string target;
        std::string saved;
    };
    const std::string plain = "/api/pages/team/site/archive";
    const std::vector<Case> cases = {
        {{}, std::nullopt, plain, "site.zip"},
        {{"--ref", "main"}, std::nullopt, plain + "?ref=main", "site-main.zip"},
        {{"--ref", "feat/x"}, std::nullopt, plain + "?ref=feat%2Fx", "site-feat-x.zip"},
        {{}, R"(attachment; filename="bundle.zip";)", plain, "bundle.zip"},
        {{}, "attachment; filename=nested/evil.zip", plain, "site.zip"},
        {{}, "attachment; filename=..zip", plain, "site.zip"},
        {{}, "attachment; filename=.bashrc", plain, "site.zip"},
        {{}, "attachment; filename=-rf.zip", plain, "site.zip"},
        {{}, "attachment; filename=package.json", plain, "site.zip"},
        {{}, "attachment; filename=\"\"", plain, "site.zip"},
        {{"-o", "x/mine.zip"}, R"(attachment; filename="bundle.zip")", plain, "x/mine.zip"},
        {{"--out", "package.json"}, std::nullopt, plain, "package.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved + " " + c.disposition.value_or(""));
        registry.clear_requests();
        serve(archive_reply(c.disposition));
        std::vector<std::string> args{"repo", "download", "team/site", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        EXPECT_EQ(out["data"], (Json{{"zip", c.saved}, {"bytes", archive.size()}, {"reference", "team/site"}}));
        ASSERT_EQ(out["hints"].size(), 1u);
        EXPECT_EQ(out["hints"][0]["code"], "ONE_SHOT_EXTRACTION");
        ASSERT_EQ(registry.requests().size(), 1u);
        EXPECT_EQ(registry.requests()[0].target, c.target);
        EXPECT_FALSE(registry.requests()[0].header("Content-Type"));
        EXPECT_EQ(read_file(work.path() / c.saved), archive);
        struct stat st{};
        ASSERT_EQ(::stat((work.path() / c.saved).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~test_umask());
        EXPECT_TRUE(fs::is_empty(tmp.path()));
        if (c.saved != "package.json") fs::remove(work.path() / c.saved);
    }
    EXPECT_EQ(names_in(work.path()), (std::vector<std::string>{"package.json", "x"}));
}

TEST_F(RepoDownload, AnIncompleteArchiveIsKeptBesideItsNameAndFails) {
    fs::create_directories(work.path() / "a.b");
    std::string tail_without_record = archive + std::string(70000, 'x');
    struct Case {
        std::vector<std::string> extra;
        Reply reply;
        std::string kept;
        std::uint64_t bytes;
    };
    std::vector<Case> cases = {
        {{}, Reply::text(200, "", "application/zip"), "site.zip.truncated", 0},
        {{"--out", "site"}, Reply::stream({"PK", std::string(19, '\0')}), "site.zip.truncated", 21},
        {{"--out", ".hidden"}, Reply::text(200, "not a zip at all, just text", "text/plain"), ".hidden.zip.truncated", 27},
        // Cut inside the end record's signature.
        {{"--out", "a.b/c"}, Reply::text(200, archive.substr(0, archive.size() - 20)), "a.b/c.zip.truncated",
         archive.size() - 20},
        {{"--out", "x.zip"}, Reply::text(200, tail_without_record), "x.zip.truncated", tail_without_record.size()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.kept);
        serve(c.reply);
        std::vector<std::string> args{"repo", "download", "team/site", "--extract", "never", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        Json e = r.err_json();
        EXPECT_EQ(e["data"], (Json{{"kept", c.kept}, {"bytes", c.bytes}}));
        ASSERT_EQ(e["hints"].size(), 1u);
        EXPECT_EQ(e["hints"][0]["code"], "ARCHIVE_TRUNCATED");
        EXPECT_EQ(e["hints"][0]["action"], "the partial file is kept at " + c.kept +
                                               " for inspection; retry once, and report the page if it repeats");
        EXPECT_EQ(fs::file_size(work.path() / c.kept), c.bytes);
        EXPECT_FALSE(fs::exists(work.path() / "never"));
        EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
}

TEST_F(RepoDownload, APartialFileThatCannotBeMovedIsNamedWhereItIs) {
    serve(Reply::text(200, "PK and nothing else"));
    RunResult r = env.run({"repo", "download", "team/site", "--out", "missing/x.zip", "--json"});
    EXPECT_EQ(r.status, 1);
    std::string kept = r.err_json()["data"]["kept"].get<std::string>();
    EXPECT_EQ(fs::path(kept).parent_path(), tmp.path());
    EXPECT_EQ(read_file(kept), "PK and nothing else");
    EXPECT_NE(r.err_json()["hints"][0]["action"].get<std::string>().find(kept), std::string::npos);
}

TEST_F(RepoDownload, RefusalsPrintTheErrorAndLeaveNoFile) {
    serve(Reply::json(429, {{"error", "slow down"}, {"code", "RATE_LIMITED"}}));
    RunResult r = env.run({"repo", "download", "team/site", "--json"});
    EXPECT_EQ(r.status, 1);
    Json e = r.err_json();
    EXPECT_EQ(e["data"]["http_status"], 429);
    ASSERT_FALSE(e["hints"].empty());
    EXPECT_EQ(e["hints"].back(),
              (Json{{"level", "warn"},
                    {"code", "ARCHIVE_RATE_CAP"},
                    {"message", "whole-repo archives are capped at 10/min on purpose: one request is the entire repo"},
                    {"action", "back off (honor Retry-After); do not retry in a loop"}}));
    serve(Reply::empty(404));
    r = env.run({"repo", "download", "team/site", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"], (Json{{"http_status", 404}, {"response", {{"status", 404}}}}));
    EXPECT_TRUE(fs::is_empty(work.path()));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// However the stream fails (a stall too: see the client's tests), its private
// partial file goes with it; files under the names a predictable temporary
// would have had are never touched.
TEST_F(RepoDownload, AFailedStreamLeavesNothingBehind) {
    fs::path planted = tmp.write("orik-wiki-archive-1.part", "someone else's");
    TempDir victim;
    fs::path target = victim.write("target", "precious");
    fs::create_symlink(target, tmp.path() / "orik-wiki-archive-2.part");
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    const std::string url = registry.url() + "/api/pages/team/site/archive";
    struct Case {
        const char* what;
        Reply reply;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {"closed early", Reply::stream({archive.substr(0, 40), archive.substr(40, 20)}, true), "streaming " + url + ": "},
        {"never ending", Reply::endless_body(),
         "streaming " + url + ": the answer passed the 64 KiB cap for downloaded files"},
    };
    for (const Case& c : cases) {
        serve(c.reply);
        RunResult r = env.run({"repo", "download", "team/site", "--json"});
        EXPECT_EQ(r.status, 1) << c.what;
        std::string error = r.err_json()["data"].value("error", r.err);
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.what << ": " << error;
        EXPECT_TRUE(fs::is_empty(work.path())) << c.what;
        EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"orik-wiki-archive-1.part", "orik-wiki-archive-2.part"}))
            << c.what;
    }
    EXPECT_EQ(read_file(planted), "someone else's");
    EXPECT_EQ(read_file(target), "precious");
}

TEST_F(RepoDownload, ExtractionUsesUnzipWhenItIsThere) {
    serve(archive_reply());
    RunResult r = env.run({"repo", "download", "team/site", "--out", "-odd.zip", "--extract", "out/here", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["data"], (Json{{"extracted_to", "out/here"}, {"bytes", archive.size()}, {"reference", "team/site"}}));
    EXPECT_EQ(out["hints"][0]["message"],
              "files extracted; this is the get-out-and-go verb. For an edit-and-push working copy use repo clone");
    EXPECT_EQ(read_file(work.path() / "out/here/docs/a.md"), "a");
    EXPECT_FALSE(fs::exists(work.path() / "-odd.zip"));

    TempDir no_tools;
    env.set("PATH", no_tools.path().string());
    r = env.run({"repo", "download", "team/site", "--extract", "out2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    out = r.out_json();
    EXPECT_EQ(out["data"], (Json{{"zip", "site.zip"}, {"bytes", archive.size()}, {"reference", "team/site"}}));
    EXPECT_EQ(out["hints"],
              (Json::array({{{"level", "warn"},
                             {"code", "UNZIP_UNAVAILABLE"},
                             {"message", "could not run `unzip`, so the archive is kept as a zip"},
                             {"action", "extract it manually: unzip site.zip -d out2"}}})));
    EXPECT_TRUE(fs::is_empty(work.path() / "out2"));
    EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
}

// unzip restores the links an archive holds; one that leads out of the
// extraction directory would carry later writes there (a pull into the copy)
// elsewhere, so such an archive is refused before anything is unpacked.
TEST_F(RepoDownload, AnArchiveWithALinkLeadingOutIsNotExtracted) {
    const std::string hostile = zip_archive({
        {"README.md", "# site\n"},
        zip_link("cfg", "/home/someone/.ssh"),
        zip_link("docs/up", "../../..", true),
        zip_link("p/q", ".."),
        zip_link("p/q/r", "../x"),
        zip_link("docs/readme", "../README.md"),
    });
    serve(Reply::text(200, hostile, "application/zip"));
    RunResult r = env.run({"repo", "download", "team/site", "--extract", "copy", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"],
              "refusing to extract site.zip: it holds links that lead outside the directory:\n"
              "  link \"cfg\" -> \"/home/someone/.ssh\": its target is absolute\n"
              "  link \"docs/up\" -> \"../../..\": its target climbs out\n"
              "  link \"p/q/r\" -> \"../x\": its target climbs out");
    EXPECT_FALSE(fs::exists(work.path() / "copy"));
    EXPECT_EQ(read_file(work.path() / "site.zip"), hostile);

    // Links that stay inside are restored as they are.
    const std::string inside = zip_archive({{"README.md", "# site\n"}, zip_link("docs/readme", "../README.md", true)});
    serve(Reply::text(200, inside, "application/zip"));
    r = env.run({"repo", "download", "team/site", "--extract", "fine", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::read_symlink(work.path() / "fine/docs/readme"), "../README.md");
}

TEST_F(RepoDownload, PlacesThatCannotTakeTheArchiveFailClearly) {
    fs::create_directories(work.path() / "taken.zip");
    work.write("file", "x");
    serve(archive_reply());
    RunResult r = env.run({"repo", "download", "team/site", "--out", "taken.zip", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("moving archive into taken.zip: ", 0), 0u) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "an archive nobody can find is not kept";

    r = env.run({"repo", "download", "team/site", "--out", "file/inside.zip", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("moving archive into file/inside.zip: ", 0), 0u);

    r = env.run({"repo", "download", "team/site", "--extract", "file/sub", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("creating file/sub: ", 0), 0u) << r.err;
    EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
}

TEST_F(RepoDownload, AnArchiveCrossesFileSystemsByCopy) {
    struct stat shm{}, here{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(work.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system for the temporary directory";
    TempDir unused;
    fs::path other = fs::path("/dev/shm") / ("orik-repo-test-" + unused.path().filename().string());
    fs::create_directories(other);
    env.set("TMPDIR", other.string());
    serve(archive_reply());
    RunResult r = env.run({"repo", "download", "team/site", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
    EXPECT_TRUE(fs::is_empty(other));
    fs::remove_all(other);
}

}  // namespace
}  // namespace orik::test
