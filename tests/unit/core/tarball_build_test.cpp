// The package tarball built by the system `tar`: what it holds, where it
// goes and what a failed build leaves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/process.hpp"
#include "core/tarball.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik::core::tarball {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using manifest::Manifest;
using test::names_in;
using test::TempDir;
using Paths = std::vector<std::string>;

Manifest manifest_from(const std::string& json) { return Manifest{"package.json", Json::parse(json)}; }

Paths tar_members(const fs::path& tarball) {
    ProcessOptions opts;
    opts.capture_stdout = true;
    auto r = run_process({"tar", "tzf", tarball.string()}, opts);
    EXPECT_TRUE(r.success());
    Paths members;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        members.push_back(r.out.substr(start, nl - start));
    return members;
}

// The tarball of `dir` built at `out`, both directories opened here.
Tarball build_at(const TempDir& dir, const Manifest& m, const fs::path& out, bool include_media = false,
                 bool keep_hero = false) {
    UniqueFd package = open_dir(dir.path());
    UniqueFd to = open_dir(out.parent_path());
    return build_tarball(package.get(), m, {to.get(), out.filename().string(), out}, include_media, keep_hero);
}

std::string build_error(const TempDir& dir, const Manifest& m, const fs::path& out, bool include_media = false) {
    try {
        build_at(dir, m, out, include_media);
    } catch (const Error& e) {
        return e.text();
    }
    return "(no error)";
}

TEST(BuildTarball, RoundTripListsShippedFilesOnly) {
    TempDir dir, out;
    dir.write("package.json", R"({"slug":"tool"})");
    dir.write("README.md", "# tool\n");
    dir.write("dev-skills/x/SKILL.md", "dev");
    dir.write("bin/tool", "#!/bin/sh\necho hi\n");
    dir.write("old.tgz", "stale");
    fs::path target = out / "tool.tgz";
    out.write("tool.tgz", "an older file to replace");

    Tarball built = build_at(dir, Manifest::read_from(dir.path()), target);
    EXPECT_EQ(built.split.shipped, (Paths{"README.md", "bin/tool", "package.json"}));
    EXPECT_EQ(built.split.dev_skills, (Paths{"dev-skills/x/SKILL.md"}));
    EXPECT_TRUE(built.split.publish_skills.empty());
    EXPECT_TRUE(built.split.excluded_media.empty());
    EXPECT_EQ(tar_members(target), (Paths{"./README.md", "./bin/tool", "./package.json"}));
    struct stat held{}, placed{};
    ASSERT_EQ(::fstat(built.fd.get(), &held), 0);
    ASSERT_EQ(::stat(target.c_str(), &placed), 0);
    EXPECT_EQ(held.st_ino, placed.st_ino) << "the descriptor given is the tarball put in place";

    ProcessOptions opts;
    opts.capture_stdout = true;
    auto content = run_process({"tar", "xzOf", target.string(), "./bin/tool"}, opts);
    EXPECT_EQ(content.out, "#!/bin/sh\necho hi\n");
    built.close();
    EXPECT_EQ(names_in(out.path()), Paths{"tool.tgz"}) << "nothing of the build is left beside it";
    EXPECT_EQ(names_in(dir.path()), (Paths{"README.md", "bin", "dev-skills", "old.tgz", "package.json"}));
}

// The members are what `tar` records reading the package directory itself,
// whether it reads there (no one else can rename entries in it) or the
// build links the files into a directory of its own or copies them (its
// output on another file system): modes, owners, times, and files that are
// one file.
TEST(BuildTarball, MembersAreWhatTarRecordsFromThePackage) {
    TempDir dir, same_fs;
    dir.write("package.json", "{}");
    dir.write("docs/readme-src.md", "# hi\n");
    fs::create_symlink("docs/readme-src.md", dir / "README.md");
    fs::path tool = dir.write("bin/tool", "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0751);
    timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tool.c_str(), times, 0), 0);
    fs::create_hard_link(tool, dir / "bin/same");
    const Manifest m = manifest_from(R"({"files":["bin/**"]})");
    ProcessOptions listing;
    listing.capture_stdout = true;
    auto verbose = [&](const fs::path& tarball) {
        return run_process({"tar", "tvzf", tarball.string(), "--full-time", "--numeric-owner"}, listing).out;
    };
    fs::path list = same_fs.write("list", "./bin/same\n./bin/tool\n./package.json\n./README.md\n");
    ASSERT_TRUE(run_process({"tar", "czf", (same_fs / "direct.tgz").string(), "-C", dir.path().string(), "-T",
                             list.string()})
                    .success());
    const std::string expected = verbose(same_fs / "direct.tgz");
    ASSERT_NE(expected.find("./bin/tool link to ./bin/same"), std::string::npos) << expected;

    std::vector<fs::path> places = {same_fs.path()};
    // On another file system the build copies the files.
    std::optional<fs::path> other = test::other_file_system(dir.path());
    if (other) places.push_back(*other);
    // Open to others, bin/ can be renamed meanwhile: the build reads its own links or copies.
    for (fs::perms bin : {fs::perms::owner_all, fs::perms::all}) {
        fs::permissions(dir / "bin", bin);
        for (const fs::path& place : places) {
            fs::create_directories(place);
            build_at(dir, m, place / "t.tgz");
            EXPECT_EQ(verbose(place / "t.tgz"), expected) << place;
        }
    }
    if (other) fs::remove_all(*other);
}

// Without a name the tarball is reached only through its descriptor, and
// nothing of the build stays in the directory it was built in once it is
// closed. Until then the private directory it was packed in stays with it:
// where a file removed while open is kept as a hidden entry (a FUSE mount),
// removing the directory first would leave it behind. The same holds for a
// tarball put at a name, which is a second name for the one packed.
TEST(BuildTarball, ThePrivateDirectoryGoesOnlyOnceTheTarballIsClosed) {
    TempDir dir, work;
    dir.write("package.json", "{}");
    UniqueFd package = open_dir(dir.path());
    UniqueFd temp = open_dir(work.path());
    for (std::optional<std::string> name : {std::optional<std::string>(), std::optional<std::string>("out.tgz")}) {
        SCOPED_TRACE(name.value_or("unnamed"));
        Tarball built = build_tarball(package.get(), manifest_from("{}"),
                                      {temp.get(), name, name ? work / *name : work.path()}, false, false);
        Paths open_beside = names_in(work.path());
        ASSERT_EQ(open_beside.size(), name ? 2u : 1u);
        EXPECT_TRUE(open_beside.front().starts_with(".orik-wiki-pack-")) << open_beside.front();
        fs::path copy = dir.write("copy.tgz", read_to_end(built.fd.get()));
        EXPECT_EQ(tar_members(copy), (Paths{"./package.json"}));
        built.close();
        EXPECT_EQ(names_in(work.path()), name ? Paths{*name} : Paths{});
        fs::remove(dir / "copy.tgz");
        if (name) fs::remove(work / *name);
    }
}

TEST(BuildTarball, MediaAndHero) {
    TempDir out;
    {
        TempDir dir;
        dir.write("page.json", R"({"files":["*.mp4"]})");
        dir.write("demo.mp4", "video");
        Manifest m = Manifest::read_from(dir.path());
        EXPECT_TRUE(build_error(dir, m, out / "a.tgz").starts_with("nothing to package: no files matched after "
                                                                   "applying excludes / the 'files' whitelist "
                                                                   "(dev-skills/ and publish-skills/ never ship). "
                                                                   "Check your package.json 'files' field and "
                                                                   ".orikignore."));
        EXPECT_FALSE(fs::exists(out / "a.tgz"));
        Tarball built = build_at(dir, m, out / "b.tgz", true);
        EXPECT_EQ(tar_members(out / "b.tgz"), (Paths{"./demo.mp4"}));
        EXPECT_TRUE(built.split.excluded_media.empty());
    }
    TempDir dir;
    dir.write("package.json", R"({"hero":{"path":"./art/hero.png"}})");
    dir.write("art/hero.png", "png");
    Manifest m = Manifest::read_from(dir.path());
    Tarball later = build_at(dir, m, out / "c.tgz");
    EXPECT_EQ(tar_members(out / "c.tgz"), (Paths{"./package.json"}));
    EXPECT_EQ(later.split.excluded_media, (Paths{"art/hero.png"}));
    build_at(dir, m, out / "d.tgz", false, true);
    EXPECT_EQ(tar_members(out / "d.tgz"), (Paths{"./art/hero.png", "./package.json"}));
}

TEST(BuildTarball, RefusesNamesTheFileListCannotCarry) {
    struct Case {
        std::string file, message;
    };
    const std::vector<Case> cases = {
        {"a\\tb", "cannot pack \"a\\tb\": `tar` cannot be given a file name containing a backslash or a line "
                  "feed. Rename the file or list it in .orikignore."},
        {"sub/line\nfeed", "cannot pack \"sub/line\\nfeed\": `tar` cannot be given a file name containing a "
                           "backslash or a line feed. Rename the file or list it in .orikignore."},
        {"bad\xff", "cannot pack \"bad\xEF\xBF\xBD\": the file name on disk is not valid UTF-8. Rename the file or "
                    "list it in .orikignore."},
    };
    for (const Case& c : cases) {
        TempDir dir, out;
        dir.write("package.json", "{}");
        dir.write(c.file, "x");
        dir.write("a\ttb", "the file a backslash escape would name instead");
        EXPECT_EQ(build_error(dir, manifest_from("{}"), out / "t.tgz"), c.message);
        EXPECT_FALSE(fs::exists(out / "t.tgz"));
    }
    TempDir dir, out;
    dir.write("package.json", "{}");
    dir.write("caf\xEF\xBF\xBD", "a real name holding the replacement character");
    build_at(dir, manifest_from("{}"), out / "t.tgz");
    EXPECT_EQ(tar_members(out / "t.tgz"), (Paths{"./caf\xEF\xBF\xBD", "./package.json"}));
}

TEST(BuildTarball, WithoutTarNothingIsLeft) {
    TempDir dir, empty_path, out;
    dir.write("package.json", "{}");
    {
        test::ScopedEnv env;
        env.set("PATH", empty_path.path().string());
        EXPECT_EQ(build_error(dir, manifest_from("{}"), out / "x.tgz"),
                  "failed to run `tar` (is it installed?): No such file or directory (os error 2)");
    }
    EXPECT_EQ(names_in(out.path()), Paths{});
}

// The output may sit inside the package directory under a name the
// built-in skips miss; it must never pack itself, and a failed run must
// leave the previous tarball as it was, with nothing beside it.
TEST(BuildTarball, OutputInsideThePackageAndFailedRebuilds) {
    TempDir dir, bin;
    dir.write("package.json", "{}");
    fs::path out = dir / "x.tar.gz";
    Manifest m = manifest_from("{}");
    build_at(dir, m, out);
    Tarball again = build_at(dir, m, out);
    EXPECT_EQ(again.split.shipped, (Paths{"package.json"}));
    again.close();
    EXPECT_EQ(tar_members(out), (Paths{"./package.json"}));
    std::string good = read_file(out);

    fs::path stub = bin.write("tar", "#!/bin/sh\necho partial > \"$2\"\nexit 3\n");
    fs::permissions(stub, fs::perms(0755));
    {
        test::ScopedEnv env;
        env.set("PATH", bin.path().string());
        EXPECT_EQ(build_error(dir, m, out), "tar exited with status exit status: 3");
    }
    EXPECT_EQ(read_file(out), good);
    EXPECT_EQ(names_in(dir.path()), (Paths{"package.json", "x.tar.gz"}));
}

}  // namespace
}  // namespace orik::core::tarball
