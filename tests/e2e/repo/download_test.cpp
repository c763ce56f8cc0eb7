// repo download: the streamed archive, its name, completeness, the move into
// place and the optional unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/repo/download_fixture.hpp"
#include "support/read_file.hpp"
#include "util/error.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

// umask can only be read by setting it, so 022 stands in for a moment and the old value goes
// straight back. The umask belongs to the whole process: a file another thread made between the
// two calls would get 022.
mode_t test_umask() {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

using RepoDownload = RepoDownloadTest;

// package.json is there from the start, which sets two cases apart: a server that suggests that
// name is passed over for site.zip, while a user who gives it with --out has the file replaced.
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
    // A ref shows up in two forms: feat/x is percent-encoded in the query, as feat%2Fx, but its
    // slash becomes a dash in the file name, so that it makes no directory. The server's names
    // that hold a slash, start with a dot or a dash, or are empty all fall back to site.zip, and
    // -o wins over a good one.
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
        // The request log is emptied for each case, or the count of one request and the look at
        // requests()[0] below would take in those of earlier cases.
        registry.clear_requests();
        serve(archive_reply(c.disposition));
        std::vector<std::string> args{"repo", "download", "team/site", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        // The object is compared whole, so a member too many, such as extracted_to without
        // --extract, fails as much as a missing one.
        EXPECT_EQ(out["data"], (Json{{"zip", c.saved}, {"bytes", archive.size()}, {"reference", "team/site"}}));
        ASSERT_EQ(out["hints"].size(), 1u);
        EXPECT_EQ(out["hints"][0]["code"], "ONE_SHOT_EXTRACTION");
        ASSERT_EQ(registry.requests().size(), 1u);
        EXPECT_EQ(registry.requests()[0].target, c.target);
        EXPECT_FALSE(registry.requests()[0].header("Content-Type"));
        EXPECT_EQ(read_file(work.path() / c.saved), archive);
        struct stat st{};
        ASSERT_EQ(::stat((work.path() / c.saved).c_str(), &st), 0);
        // The saved file has the mode of any newly made file: 0644 under a umask of 022. One that
        // kept the 0600 of a private temporary file would fail here.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~test_umask());
        EXPECT_TRUE(fs::is_empty(tmp.path()));
        // package.json stays because the listing after the loop expects it. The other archives go,
        // so that listing also shows that no run left a file under some further name.
        if (c.saved != "package.json") fs::remove(work.path() / c.saved);
    }
    EXPECT_EQ(names_in(work.path()), (std::vector<std::string>{"package.json", "x"}));
}

TEST_F(RepoDownload, AnIncompleteArchiveIsKeptBesideItsNameAndFails) {
    fs::create_directories(work.path() / "a.b");
    // A zip's end record is 22 bytes and its comment at most 65535, so it starts no more than
    // 65557 bytes before the end of the file. With 70000 bytes behind it, the record lies out of
    // that reach and the archive counts as incomplete, though none of it is missing.
    std::string tail_without_record = archive + std::string(70000, 'x');
    struct Case {
        std::vector<std::string> extra;
        Reply reply;
        std::string kept;
        std::uint64_t bytes;
    };
    // The sizes sit at the edges: 0 bytes, and 21, one less than the smallest end record. Taking
    // 20 bytes off the archive leaves 2 of the record's 22, just "PK". The names show where .zip
    // is added: "site" and "c" have no extension, the dot in a.b belongs to the directory, and the
    // leading dot of .hidden starts no extension.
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
        // Extraction is asked for in each case, so that the check on "never" below shows that an
        // incomplete archive stops the run before the target directory is made.
        std::vector<std::string> args{"repo", "download", "team/site", "--extract", "never", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1);
        // With --json a failure leaves standard output empty and puts its envelope on standard
        // error, so a script reading the output gets no half answer.
        EXPECT_EQ(r.out, "");
        Json e = r.err_json();
        EXPECT_EQ(e["data"], (Json{{"kept", c.kept}, {"bytes", c.bytes}}));
        ASSERT_EQ(e["hints"].size(), 1u);
        EXPECT_EQ(e["hints"][0]["code"], "ARCHIVE_TRUNCATED");
        EXPECT_EQ(e["hints"][0]["action"], "the partial file is kept at " + c.kept +
                                               " for inspection; retry once, and report the page if it repeats");
        // The first two cases both keep site.zip.truncated and nothing is removed between them:
        // the size must go from 0 to 21, so a later partial file replaces an earlier one of the
        // same name.
        EXPECT_EQ(fs::file_size(work.path() / c.kept), c.bytes);
        EXPECT_FALSE(fs::exists(work.path() / "never"));
        EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
}

TEST_F(RepoDownload, RefusalsPrintTheErrorAndLeaveNoFile) {
    serve(Reply::json(429, {{"error", "slow down"}, {"code", "RATE_LIMITED"}}));
    RunResult r = env.run({"repo", "download", "team/site", "--json"});
    EXPECT_EQ(r.status, 1);
    Json e = r.err_json();
    EXPECT_EQ(e["data"]["http_status"], 429);
    ASSERT_FALSE(e["hints"].empty());
    // Only the last hint is pinned: the general handling of a 429 may put its own before it, and
    // the advice special to archives comes after those.
    EXPECT_EQ(e["hints"].back(),
              (Json{{"level", "warn"},
                    {"code", "ARCHIVE_RATE_CAP"},
                    {"message", "whole-repo archives are capped at 10/min on purpose: one request is the entire repo"},
                    {"action", "back off (honor Retry-After); do not retry in a loop"}}));
    serve(Reply::empty(404));
    r = env.run({"repo", "download", "team/site", "--json"});
    EXPECT_EQ(r.status, 1);
    // An empty body gives no message to pass on, so the response member holds the bare status
    // instead. The rate cap hint belongs to the 429 above and is not looked for here.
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
    // Opening this name for writing without care would go through the link and change "precious",
    // which is read again at the end.
    fs::create_symlink(target, tmp.path() / "orik-wiki-archive-2.part");
    // The cap is lowered to 65536 bytes, the 64 KiB the message names, so that the endless body is
    // cut off quickly. Without a cap that case would have no end.
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    const std::string url = registry.url() + "/api/pages/team/site/archive";
    struct Case {
        const char* what;
        Reply reply;
        std::string error_start;
    };
    // The first answer breaks off after 60 bytes, 40 and then 20. Unlike an answer that ends
    // normally but holds an incomplete zip, a broken transfer keeps no .truncated file.
    const std::vector<Case> cases = {
        {"closed early", Reply::stream({archive.substr(0, 40), archive.substr(40, 20)}, true), "streaming " + url + ": "},
        {"never ending", Reply::endless_body(),
         "streaming " + url + ": the answer passed the 64 KiB cap for downloaded files"},
    };
    for (const Case& c : cases) {
        serve(c.reply);
        RunResult r = env.run({"repo", "download", "team/site", "--json"});
        EXPECT_EQ(r.status, 1) << c.what;
        // If the envelope has no error member, the whole of standard error takes its place, so
        // that a failure of the next check shows what was printed.
        std::string error = r.err_json()["data"].value("error", r.err);
        // rfind from position 0 asks whether the text starts with error_start. What follows the
        // URL when the connection closes early is left open.
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.what << ": " << error;
        EXPECT_TRUE(fs::is_empty(work.path())) << c.what;
        EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"orik-wiki-archive-1.part", "orik-wiki-archive-2.part"}))
            << c.what;
    }
    EXPECT_EQ(read_file(planted), "someone else's");
    EXPECT_EQ(read_file(target), "precious");
}

TEST_F(RepoDownload, ExtractionUsesUnzipWhenItIsThere) {
    // The modes carry the file type in their upper bits: 0100755 is a regular file that can be
    // run, 040555 a directory without write permission. README.md gives no mode and must come out
    // not executable, so the run bit on bin/run.sh is seen to come from the archive.
    const std::string tree = zip_archive({
        {"README.md", "# site\n"},
        {"bin/run.sh", "#!/bin/sh\n", 0100755},
        {"empty/", "", 040755},
        // Shut by unzip once filled; still emptied into the target.
        {"shut/", "", 040555},
        {"shut/f", "f", 0100444},
        zip_link("docs/readme", "../README.md", true),
        {"docs/a.md", "a"},
    });
    serve(Reply::text(200, tree, "application/zip"));
    // The name -odd.zip starts with a dash, so unzip would read it as options if it were handed
    // over bare. The target is two levels deep and neither exists yet, so both have to be made.
    RunResult r = env.run({"repo", "download", "team/site", "--out", "-odd.zip", "--extract", "out/here", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    // After a full extraction extracted_to stands where zip would, because the archive is removed,
    // as the check on -odd.zip below confirms.
    EXPECT_EQ(out["data"], (Json{{"extracted_to", "out/here"}, {"bytes", tree.size()}, {"reference", "team/site"}}));
    EXPECT_EQ(out["hints"][0]["message"],
              "files extracted; this is the get-out-and-go verb. For an edit-and-push working copy use repo clone");
    EXPECT_EQ(r.err, "");
    fs::path here = work.path() / "out/here";
    EXPECT_EQ(names_in(here), (std::vector<std::string>{"README.md", "bin", "docs", "empty", "shut"}));
    EXPECT_EQ(read_file(here / "shut/f"), "f");
    EXPECT_EQ(read_file(here / "docs/a.md"), "a");
    EXPECT_EQ(fs::read_symlink(here / "docs/readme"), "../README.md");
    EXPECT_EQ(fs::status(here / "bin/run.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::status(here / "README.md").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(fs::is_empty(here / "empty"));
    EXPECT_FALSE(fs::exists(work.path() / "-odd.zip"));

    TempDir no_tools;
    // An empty directory as the whole PATH means unzip cannot be found. The setting stays for the
    // rest of the test, so this part has to come after the one that needs unzip.
    env.set("PATH", no_tools.path().string());
    serve(archive_reply());
    r = env.run({"repo", "download", "team/site", "--extract", "out2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    out = r.out_json();
    EXPECT_EQ(out["data"], (Json{{"zip", "site.zip"}, {"bytes", archive.size()}, {"reference", "team/site"}}));
    EXPECT_EQ(out["hints"],
              (Json::array({{{"level", "warn"},
                             {"code", "UNZIP_UNAVAILABLE"},
                             {"message", "could not run `unzip`, so the archive is kept as a zip"},
                             {"action", "extract it manually: unzip site.zip -d out2"}}})));
    // The target is made before unzip is tried, so it is there but empty. The missing tool is only
    // a warning: the run ends with 0 and the archive is kept.
    EXPECT_TRUE(fs::is_empty(work.path() / "out2"));
    EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
}

// An archive is judged by what unzip wrote, not by its listing: a link that
// leads out of the extraction directory, alone or through others, refuses
// the whole archive, which stays saved, and nothing of it is put in place.
TEST_F(RepoDownload, AnArchiveWithALinkLeadingOutIsNotExtracted) {
    // docs/up starts in docs, so its first ".." reaches the top and the second is already outside.
    // q goes through p into docs, back to the top and then out. a and b point at each other.
    // docs/readme and p stay inside and must not be named in the refusal.
    const std::string hostile = zip_archive({
        {"README.md", "# site\n"},
        zip_link("cfg", "/home/someone/.ssh"),
        zip_link("docs/up", "../../..", true),
        zip_link("docs/readme", "../README.md"),
        zip_link("p", "docs"),
        zip_link("q", "p/../.."),
        zip_link("a", "b"),
        zip_link("b", "a"),
    });
    serve(Reply::text(200, hostile, "application/zip"));
    RunResult r = env.run({"repo", "download", "team/site", "--extract", "copy", "--json"});
    EXPECT_EQ(r.status, 1);
    // The links are not listed in the archive's order: those at the top come first, by name, and
    // the one inside docs follows. The two harmless links are missing from the list.
    EXPECT_EQ(r.err_json()["data"]["error"],
              "refusing to extract site.zip: it holds links that lead outside the directory:\n"
              "  link \"a\" -> \"b\": its chain of links does not end\n"
              "  link \"b\" -> \"a\": its chain of links does not end\n"
              "  link \"cfg\" -> \"/home/someone/.ssh\": its target is absolute\n"
              "  link \"q\" -> \"p/../..\": its target climbs out\n"
              "  link \"docs/up\" -> \"../../..\": its target climbs out");
    // fs::is_empty throws for a path that does not exist, so this also shows that copy was made.
    // README.md did nothing wrong, yet it is held back with the rest.
    EXPECT_TRUE(fs::is_empty(work.path() / "copy"));
    EXPECT_EQ(read_file(work.path() / "site.zip"), hostile);
}

// Each archive's headers tell a reader of its own something else than they
// tell unzip; what unzip makes of them is what is judged. Each is followed
// by an archive that would write through the link.
TEST_F(RepoDownload, HeadersThatDisagreeCarryNoLinkOut) {
    fs::create_directories(work.path() / "outside");
    // This is the third case's archive without its comment, so its size is the offset at which the
    // comment starts there. The archive inside the comment counts its own offsets from that point,
    // which makes them right for the file as a whole.
    const std::string shown = zip_archive({{"README.md", "# site\n"}});
    struct Case {
        const char* what;
        std::string archive;
        std::string target;
    };
    // In the first case the plain mode is 0 and only the extra field has 0120777, whose 0120000
    // marks a link. In the second, "./../outside" cut to its first byte would read as ".", a link
    // that stays inside. In the third, one end record leads to README.md and the other to the link
    // l.
    const std::vector<Case> cases = {
        {"link mode only in the Unix extra field",
         zip_archive({{"l", "../outside", 0, false, asi_unix_field(0120777, "../outside")}}), "../outside"},
        {"central size shorter than the local one",
         zip_archive({{"l", "./../outside", 0120777, false, "", 1}}), "./../outside"},
        {"second end record in the comment",
         zip_archive({{"README.md", "# site\n"}},
                     {.comment = zip_archive({zip_link("l", "../outside")}, {.offset = shown.size()})}),
         "../outside"},
    };
    const std::string through = zip_archive({{"l/pwned.txt", "pwned"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve(Reply::text(200, c.archive, "application/zip"));
        RunResult hostile = env.run({"repo", "download", "team/site", "--extract", "x", "--json"});
        // The listing is taken between the two runs, because the second one puts l into x and
        // would hide what the first left there.
        std::vector<std::string> left = names_in(work.path() / "x");
        serve(Reply::text(200, through, "application/zip"));
        RunResult after = env.run({"repo", "download", "team/site", "--out", "next.zip", "--extract", "x", "--json"});
        EXPECT_TRUE(fs::is_empty(work.path() / "outside"));
        EXPECT_EQ(left, std::vector<std::string>{});
        EXPECT_EQ(hostile.status, 1) << hostile.out;
        Json e = hostile.err_json();
        // If standard error held no JSON object, its raw text is compared instead, so the failure
        // shows what was printed.
        EXPECT_EQ(e.is_object() ? e["data"]["error"] : Json(hostile.err),
                  "refusing to extract site.zip: it holds links that lead outside the directory:\n  link \"l\" -> \"" +
                      c.target + "\": its target climbs out");
        EXPECT_EQ(after.status, 0) << after.err;
        // symlink_status does not follow links, so a link l to a directory would fail here: the
        // second archive has to have made a real directory of its own.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(work.path() / "x/l")));
        fs::remove_all(work.path() / "x");
        fs::remove(work.path() / "site.zip");
    }
}

// Links an earlier archive left in the directory are never followed: not to
// put a later archive's entries in place, and not to let a later link that
// stays inside its own archive lead out from there.
TEST_F(RepoDownload, LinksOfEarlierArchivesAreNeverFollowed) {
    // The steps share in/x and build on each other. It lies two levels down so that "../.." from
    // in/x is the work directory, and "../../outside" the directory made here.
    fs::create_directories(work.path() / "outside");
    struct Step {
        std::string archive;
        std::vector<std::string> warnings;
        bool complete;
    };
    // The first step leaves d as a link to ".". Through it, d/d/y would land at in/x/y and point
    // to the real outside, though in its own tree it leads to outside at the top of the archive.
    // The last step writes y/pwned.txt, which would end up in outside had that link been laid.
    const std::vector<Step> steps = {
        {zip_archive({zip_link("d", ".")}), {}, true},
        {zip_archive({zip_link("d/d/y", "../../outside")}),
         {R"("d": d is a link)", R"("d/d": d is a link)", R"("d/d/y": d is a link)"}, false},
        // Inside in its own tree, where d/d is a directory; here d is ".".
        {zip_archive({{"d/d/", "", 040755}, {"z/", "", 040755}, zip_link("z/w", "../d/d/../../outside")}),
         {R"("d/d": d is a link)", R"("z/w": its target climbs out)"}, false},
        {zip_archive({{"y/pwned.txt", "pwned"}}), {}, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        serve(Reply::text(200, steps[i].archive, "application/zip"));
        RunResult r = env.run({"repo", "download", "team/site", "--extract", "in/x", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Skipped entries do not fail the run, so the status is 0 either way. What tells the two
        // apart is extracted_to, given only when nothing was left out, and the archive, kept only
        // when something was.
        EXPECT_EQ(r.out_json()["data"].contains("extracted_to"), steps[i].complete) << r.out;
        for (const std::string& w : steps[i].warnings)
            EXPECT_NE(r.err.find("warning: skipping archive entry " + w + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(work.path() / "site.zip"), !steps[i].complete);
        // Removing a file that is not there is no error, so this works after the complete steps
        // too. After the others it is needed, or the next step's check would find the old archive.
        fs::remove(work.path() / "site.zip");
        EXPECT_TRUE(fs::is_empty(work.path() / "outside"));
    }
    // z comes from the third step, whose directory was put in place although its link z/w was left
    // out. y comes from the last step.
    EXPECT_EQ(names_in(work.path() / "in/x"), (std::vector<std::string>{"d", "y", "z"}));
    EXPECT_EQ(read_file(work.path() / "in/x/y/pwned.txt"), "pwned");
}

// A directory link of the user's in the target is never written through;
// what would go through it is named and left out, and the archive stays.
// The hints say so, with nothing to run that would write through the link;
// a second run into the same directory says the same of what it kept.
TEST_F(RepoDownload, TheUsersLinksInTheTargetAreNeverWrittenThrough) {
    fs::create_directories(work.path() / "outside");
    fs::create_directories(work.path() / "copy");
    fs::create_directory_symlink("../outside", work.path() / "copy/docs");
    const std::string tree = zip_archive({{"docs/pwned.txt", "a"}, {"docs/sub/b.md", "b"}, {"fine.md", "fine"}});
    // The archive lists three files, but what unzip wrote is counted, with the directories it made
    // on the way: docs and docs/sub join the two files below them, which makes four.
    const Json skipped{{"level", "warn"},
                       {"code", "ENTRIES_SKIPPED"},
                       {"message", "4 entries of the archive were left out of copy; the warnings on standard error say "
                                   "why: \"docs\", \"docs/pwned.txt\", \"docs/sub\", \"docs/sub/b.md\""},
                       {"data", {{"skipped", {"docs", "docs/pwned.txt", "docs/sub", "docs/sub/b.md"}}}}};
    const Json archive_kept{{"level", "info"}, {"code", "ARCHIVE_KEPT"}, {"message", "the archive is kept at site.zip"}};
    const Json kept{{"level", "warn"},
                    {"code", "EXISTING_FILES_KEPT"},
                    {"message", "an entry of the archive already exists in copy and was kept as it is: \"fine.md\""},
                    {"data", {{"kept", {"fine.md"}}}}};
    // The first run puts fine.md in place, so only the second finds it taken and reports it as
    // kept, ahead of the skipped entries. Nothing is cleaned up between the runs.
    const std::vector<Json> runs = {Json::array({skipped, archive_kept}), Json::array({kept, skipped, archive_kept})};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        serve(Reply::text(200, tree, "application/zip"));
        RunResult r = env.run({"repo", "download", "team/site", "--extract", "copy", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* w : {R"("docs": docs is a link)", R"("docs/pwned.txt": docs is a link)",
                              R"("docs/sub": docs is a link)", R"("docs/sub/b.md": docs is a link)"})
            EXPECT_NE(r.err.find(std::string("warning: skipping archive entry ") + w + "\n"), std::string::npos)
                << r.err;
        Json out = r.out_json();
        EXPECT_EQ(out["data"], (Json{{"zip", "site.zip"}, {"bytes", tree.size()}, {"reference", "team/site"}}));
        // The array is compared whole, so a further hint, such as one with an unzip command to run
        // by hand, would fail here.
        EXPECT_EQ(out["hints"], runs[i]);
        EXPECT_TRUE(fs::is_empty(work.path() / "outside"));
        EXPECT_EQ(read_file(work.path() / "copy/fine.md"), "fine");
        EXPECT_EQ(names_in(work.path() / "copy"), (std::vector<std::string>{"docs", "fine.md"}));
        EXPECT_EQ(read_file(work.path() / "site.zip"), tree);
    }
}

// unzip would ask at a terminal whether to replace a file; from its own
// directory it cannot, so what is there stays, a link too, and is named.
TEST_F(RepoDownload, NamesAlreadyTakenInTheTargetAreKept) {
    TempDir elsewhere;
    fs::path victim = elsewhere.write("victim", "theirs");
    work.write("copy/README.md", "mine");
    work.write("copy/docs", "a file where the archive has a directory");
    fs::create_symlink(victim, work.path() / "copy/link.md");
    // Three names are taken, each in its own way: a file by a file, a directory by a file, and a
    // file by a link. Only new.md is free.
    const std::string tree = zip_archive(
        {{"README.md", "# site\n"}, {"docs/a.md", "a"}, {"link.md", "through"}, {"new.md", "new"}});
    serve(Reply::text(200, tree, "application/zip"));
    RunResult r = env.run({"repo", "download", "team/site", "--extract", "copy", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["data"], (Json{{"zip", "site.zip"}, {"bytes", tree.size()}, {"reference", "team/site"}}));
    ASSERT_EQ(out["hints"].size(), 3u);
    // docs counts as kept, because a file already has that name. docs/a.md has no name in its way
    // but no directory to go into, so it is reported as skipped in the next hint.
    EXPECT_EQ(out["hints"][0],
              (Json{{"level", "warn"},
                    {"code", "EXISTING_FILES_KEPT"},
                    {"message", "3 entries of the archive already exist in copy and were kept as they are: "
                                "\"README.md\", \"docs\", \"link.md\""},
                    {"data", {{"kept", {"README.md", "docs", "link.md"}}}}}));
    EXPECT_EQ(out["hints"][1],
              (Json{{"level", "warn"},
                    {"code", "ENTRIES_SKIPPED"},
                    {"message", "an entry of the archive was left out of copy; the warning on standard error says why: "
                                "\"docs/a.md\""},
                    {"data", {{"skipped", {"docs/a.md"}}}}}));
    EXPECT_EQ(out["hints"][2],
              (Json{{"level", "info"}, {"code", "ARCHIVE_KEPT"}, {"message", "the archive is kept at site.zip"}}));
    EXPECT_NE(r.err.find(R"(warning: skipping archive entry "docs/a.md": docs is not a directory)"), std::string::npos)
        << r.err;
    // The three checks cover the ways link.md could go wrong: the link must still be a link, with
    // the same target, and the file it leads to must not have received "through".
    EXPECT_EQ(read_file(work.path() / "copy/README.md"), "mine");
    EXPECT_EQ(fs::read_symlink(work.path() / "copy/link.md"), victim);
    EXPECT_EQ(read_file(victim), "theirs");
    EXPECT_EQ(read_file(work.path() / "copy/new.md"), "new");
    EXPECT_EQ(names_in(work.path() / "copy"), (std::vector<std::string>{"README.md", "docs", "link.md", "new.md"}));
    EXPECT_EQ(read_file(work.path() / "site.zip"), tree);
}

TEST_F(RepoDownload, ADirectoryThatTakesNoNewEntryFailsClearly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root makes entries in any directory";
    fs::create_directories(work.path() / "shut");
    // The directory can still be read and entered, but without the write bit no entry can be made
    // in it.
    fs::permissions(work.path() / "shut", fs::perms::owner_read | fs::perms::owner_exec);
    serve(archive_reply());
    RunResult r = env.run({"repo", "download", "team/site", "--extract", "shut", "--json"});
    // The permissions are given back before any check, so that the directory can be cleaned up
    // however the checks turn out.
    fs::permissions(work.path() / "shut", fs::perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "making a directory to unpack in inside shut: " + os_error(EACCES));
    EXPECT_TRUE(fs::is_empty(work.path() / "shut"));
    // The download had already succeeded when unpacking failed, so the archive stays and need not
    // be fetched again.
    EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
}

}  // namespace
}  // namespace orik::test
