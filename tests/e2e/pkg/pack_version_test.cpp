// `pkg pack` and `pkg version` end to end: what the tarball holds, where it
// goes, what the report says, and package.json rewritten or left alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/integrity.hpp"
#include "e2e/pkg/author_fixture.hpp"
#include "support/hint_json.hpp"
#include "support/long_names.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class PkgPack : public AuthorTest {};

// Seven files lie in the package: three are packed, three are page media and are reported as
// excluded, and dev-skills/b/SKILL.md is left out without being listed as media.
TEST_F(PkgPack, DefaultNameMediaAndSkillCounts) {
    Json m = valid_manifest();
    m["owner"] = "alice";
    m["hero"] = {{"path", "art/hero.png"}};
    write_manifest(m);
    pkg.write("README.md", "# Tool\n");
    pkg.write("skills/a/SKILL.md", "a");
    pkg.write("dev-skills/b/SKILL.md", "b");
    // The media sizes add up to 1000 + 536 + 1 = 1537 bytes, just over one and a half KB, and the
    // hint says 2 KB: a size cut down to whole KB would read 1.
    pkg.write("demo.mp4", std::string(1000, 'v'));
    pkg.write("screenshots/a.png", std::string(536, 's'));
    pkg.write("art/hero.png", "h");
    RunResult r = env.run({"pkg", "pack", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    fs::path tarball = pkg / "tool-1.0.0.tgz";
    // The size and the digest are computed here from the tarball on disk, so the report has to
    // describe the finished file.
    EXPECT_EQ(out["data"], (Json{{"tarball", tarball.string()},
                                 {"files", 3},
                                 {"size_bytes", fs::file_size(tarball)},
                                 {"sha256", core::integrity::sha256_file(tarball)},
                                 {"excluded_media", {"art/hero.png", "demo.mp4", "screenshots/a.png"}}}));
    EXPECT_EQ(members(read_file(tarball)),
              (std::vector<std::string>{"./README.md", "./package.json", "./skills/a/SKILL.md"}));
    EXPECT_EQ(codes(out["hints"]), (std::vector<std::string>{"SKILL_LAYOUT", "MEDIA_EXCLUDED"}));
    EXPECT_EQ(out["hints"][0]["data"], (Json{{"user", 1}, {"dev", 1}, {"publish", 0}}));
    EXPECT_EQ(out["hints"][1], hint("info", "MEDIA_EXCLUDED",
                                    "kept 3 page-asset media file(s) (2 KB) out of the tarball: art/hero.png, "
                                    "demo.mp4, screenshots/a.png",
                                    "hero/screenshots/videos are page assets, not install payload; --include-media "
                                    "to keep them"));

    // By now the first run's tarball lies in the package directory. The count of 6 is the three
    // files from before plus the three media files, so neither that tarball nor the dev skill was
    // packed.
    RunResult media = env.run({"pkg", "pack", "--json", "--include-media"});
    ASSERT_EQ(media.status, 0) << media.err;
    EXPECT_EQ(media.out_json()["data"]["excluded_media"], Json::array());
    EXPECT_EQ(media.out_json()["data"]["files"], 6);
    EXPECT_EQ(codes(media.out_json()["hints"]), (std::vector<std::string>{"SKILL_LAYOUT"}));
}

TEST_F(PkgPack, OutputPathsAndRepackingInPlace) {
    Json m = valid_manifest();
    m.erase("slug");
    m.erase("version");
    write_manifest(m);
    // Validation runs first: no slug, no tarball.
    RunResult invalid = env.run({"pkg", "pack", "--json"});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.err_json()["data"], (Json{{"stage", "validate"}}));
    // Two members were erased from the manifest and two hints come back: validation does not stop
    // at the first problem.
    EXPECT_EQ(codes(invalid.err_json()["hints"]), (std::vector<std::string>{"VALIDATION", "VALIDATION"}));

    write_manifest(valid_manifest());
    fs::create_directory(pkg / "out");
    // A relative --out is reported as a full path below the package directory. The `out` directory
    // is made beforehand, so this does not test whether pack would create it.
    RunResult relative = env.run({"pkg", "pack", "--json", "--out", "out/x.tgz"});
    ASSERT_EQ(relative.status, 0) << relative.err;
    EXPECT_EQ(relative.out_json()["data"]["tarball"], (pkg / "out/x.tgz").string());
    EXPECT_TRUE(fs::exists(pkg / "out/x.tgz"));

    // A name the built-in skips miss, packed twice in place: never inside itself.
    for (int round = 0; round < 2; ++round) {
        RunResult r = env.run({"pkg", "pack", "--json", "--out", "x.tar.gz"});
        ASSERT_EQ(r.status, 0) << r.err;
        // In the second round the first round's x.tar.gz is already there, and out/x.tgz lies
        // below the package both times; neither may become a member.
        EXPECT_EQ(members(read_file(pkg / "x.tar.gz")), (std::vector<std::string>{"./package.json"}));
    }

    // A failing tar keeps the previous tarball whole and leaves nothing beside it.
    std::string before = read_file(pkg / "x.tar.gz");
    // The stub writes to its second argument before it exits with 2, so the checks below can catch
    // a damaged tarball or a partial file left behind.
    stub("tar", "echo partial > \"$2\"\nexit 2\n");
    RunResult failed = env.run({"pkg", "pack", "--json", "--out", "x.tar.gz"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err_json()["data"]["error"], "tar exited with status exit status: 2");
    EXPECT_EQ(read_file(pkg / "x.tar.gz"), before);
    // The iterator also returns hidden entries, so a leftover temporary file would show up. Its
    // order is unspecified, hence the sort before comparing.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pkg.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"out", "package.json", "x.tar.gz"}));
}

// tar writes a hidden sibling first; its name must fit wherever the output's does.
TEST_F(PkgPack, TheLongestOutputNamesOfAnyCharactersAreWritten) {
    write_manifest(valid_manifest());
    // The tarballs go to a directory of their own, so the package holds only package.json and each
    // archive must have that single member.
    TempDir out;
    for (const std::string& name : longest_names()) {
        RunResult r = env.run({"pkg", "pack", "--json", "--out", (out / name).string()});
        ASSERT_EQ(r.status, 0) << name.size() << " bytes: " << r.err;
        EXPECT_EQ(members(read_file(out / name)), (std::vector<std::string>{"./package.json"}));
    }
    // As many entries as names means that each run left its output and no temporary sibling.
    EXPECT_EQ(names_in(out.path()).size(), longest_names().size());
}

class PkgVersion : public AuthorTest {};

// A version that is missing or not a string counts as 0.0.0, so `patch` gives 0.0.1. An explicit
// version such as 2.0.0 is taken as it is, and a manifest of `null` becomes an object. An existing
// `version` keeps its place among the keys, while a new one goes last.
TEST_F(PkgVersion, BumpsKeepingKeyOrderAndMode) {
    struct Case {
        std::string before;
        std::string kind;
        std::string after;  // the file's new text
        Json data;
    };
    const std::vector<Case> cases = {
        {R"({"name": "x", "version": "1.2.3", "z": [1, {}], "a": {}})", "minor",
         "{\n  \"name\": \"x\",\n  \"version\": \"1.3.0\",\n  \"z\": [\n    1,\n    {}\n  ],\n  \"a\": {}\n}\n",
         {{"from", "1.2.3"}, {"to", "1.3.0"}}},
        {R"({"name": "x"})", "patch", "{\n  \"name\": \"x\",\n  \"version\": \"0.0.1\"\n}\n",
         {{"from", "0.0.0"}, {"to", "0.0.1"}}},
        {R"({"version": 3, "b": 1})", "2.0.0", "{\n  \"version\": \"2.0.0\",\n  \"b\": 1\n}\n",
         {{"from", "0.0.0"}, {"to", "2.0.0"}}},
        {"null", "major", "{\n  \"version\": \"1.0.0\"\n}\n", {{"from", "0.0.0"}, {"to", "1.0.0"}}},
    };
    for (const Case& c : cases) {
        pkg.write("package.json", c.before);
        // Mode 0640 is narrower than the 0644 that a new file commonly gets under umask 022, so a
        // rewrite that let the mode fall back to the default would be noticed.
        fs::permissions(pkg / "package.json", fs::perms(0640));
        RunResult r = env.run({"pkg", "version", c.kind, "--json"});
        ASSERT_EQ(r.status, 0) << c.before << r.err;
        EXPECT_EQ(r.out_json()["data"], c.data) << c.before;
        EXPECT_EQ(read_file(pkg / "package.json"), c.after) << c.before;
        EXPECT_EQ(fs::status(pkg / "package.json").permissions(), fs::perms(0640)) << c.before;
    }
}

// Each input must end with status 1 and leave package.json byte for byte as it was, or still
// absent where there was none.
TEST_F(PkgVersion, FailuresLeaveTheFileAlone) {
    struct Case {
        std::string file;  // package.json text, or "" for none
        std::string kind;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {R"({"version": "1.2.3"})", "Patch", ""},
        {R"({"version": "latest"})", "patch", "current version 'latest' is not valid semver"},
        {"{not json", "patch", "failed to parse package.json: "},
        {R"([1, 2])", "patch", "package.json holds a JSON array, not an object"},
        {R"("text")", "patch", "package.json holds a JSON string, not an object"},
        {"", "patch", "no package.json in "},
    };
    for (const Case& c : cases) {
        // Removing a file that does not exist is no error for fs::remove. Without this step the
        // case with no file would find the previous case's manifest.
        fs::remove(pkg / "package.json");
        if (!c.file.empty()) pkg.write("package.json", c.file);
        RunResult r = env.run({"pkg", "version", c.kind, "--json"});
        EXPECT_EQ(r.status, 1) << c.file;
        std::string error = r.err_json()["data"]["error"].get<std::string>();
        // Every string starts with the empty string, so for the capitalised `Patch` no wording is
        // checked, only that an error text exists.
        EXPECT_TRUE(error.starts_with(c.message_start)) << error;
        if (c.file.empty()) {
            EXPECT_EQ(error, fmt::format("no package.json in {}. Run this from a package source directory.",
                                         pkg.path().string()));
            EXPECT_FALSE(fs::exists(pkg / "package.json"));
        } else {
            EXPECT_EQ(read_file(pkg / "package.json"), c.file);
        }
    }
    // A page.json with a version of its own does not stand in for the manifest: the command fails
    // just as in an empty directory and leaves page.json alone.
    fs::remove(pkg / "package.json");
    pkg.write("page.json", R"({"version": "1.0.0"})");
    RunResult page_only = env.run({"pkg", "version", "patch", "--json"});
    EXPECT_EQ(page_only.status, 1);
    EXPECT_TRUE(page_only.err_json()["data"]["error"].get<std::string>().starts_with("no package.json in "));
    EXPECT_EQ(read_file(pkg / "page.json"), R"({"version": "1.0.0"})");
}

// A named pipe under the manifest's name is refused at once by every verb that
// reads it, and stays where it was.
class ManifestPipe : public AuthorTest {};

TEST_F(ManifestPipe, EveryAuthoringVerbRefusesItWithoutWaiting) {
    // Opening a pipe for reading normally blocks until a writer comes, and none ever does here, so
    // a verb that simply opened the manifest would hang.
    ASSERT_EQ(::mkfifo((pkg / "package.json").c_str(), 0600), 0);
    // With a token set, a refusal by `pkg publish` cannot be put down to missing credentials.
    env.set("ORIK_RAVU_TOKEN", "tok");
    // `args` is a copy, so --json can be appended to it after the trace has recorded the plain
    // command.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"pkg", "lint"}, {"pkg", "pack"}, {"pkg", "publish"}, {"pkg", "version", "patch"}}) {
        SCOPED_TRACE(joined(args));
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"], "reading package.json: not a regular file") << r.err;
        struct stat st {};
        // lstat looks at the entry itself, so this also catches a verb that replaced the pipe with
        // a regular file or a link.
        ASSERT_EQ(::lstat((pkg / "package.json").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    // The registry was not contacted by any of the four verbs, so publish too gives up before it
    // sends anything.
    EXPECT_TRUE(registry.requests().empty());
}

}  // namespace
}  // namespace orik::test
