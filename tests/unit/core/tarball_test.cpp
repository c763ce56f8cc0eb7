/*
 * Checks which paths of a directory tree are collected for a package and how they are sorted into
 * shipped files, skill tiers and held-back media, without building an archive. The collection
 * tests lay out real trees in temporary directories, since the walk has to meet links, a FIFO and
 * undecodable names on disk. The rule functions underneath (globs, hero paths, media, tiers) work
 * on plain strings and are driven by tables. Path lists are compared as whole vectors, so a change
 * of order fails a test just as a missing path does.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "access/open_below.hpp"
#include "core/tarball.hpp"
#include "support/temp_dir.hpp"

namespace orik::core::tarball {
namespace {
namespace fs = std::filesystem;
using manifest::Manifest;
using test::TempDir;
using Paths = std::vector<std::string>;

// The manifest comes from this string and not from disk, so a fixture's package.json may hold "x",
// which is not JSON, without disturbing a test.
Manifest manifest_of(const std::string& json) { return Manifest{"package.json", Json::parse(json)}; }

// The temporary descriptor lives until the end of the full expression, so the directory stays open
// for the whole collect_files call. The default "{}" has no "files" field and therefore sets no
// allowlist.
Paths collect(const TempDir& dir, const std::string& json = "{}") {
    return collect_files(open_dir(dir.path()).get(), manifest_of(json));
}

// Order is decided name by name within a directory, not on the whole path. "a" sorts before "a-b"
// and "a.txt", so "a/x" comes first; comparing full strings would put it last of the three,
// because '-' (0x2D) and '.' (0x2E) are below '/' (0x2F). Uppercase "B.txt" precedes them by byte
// value, and a directory without files contributes nothing.
TEST(CollectFiles, DepthFirstInByteOrder) {
    TempDir dir;
    for (const char* rel : {"a.txt", "B.txt", "c.txt", "dir/z", "dir/sub/y", "dir2/x", "a-b", "a/x", "empty/.keep"})
        dir.write(rel, "x");
    fs::create_directory(dir / "really-empty");
    EXPECT_EQ(collect(dir),
              (Paths{"B.txt", "a/x", "a-b", "a.txt", "c.txt", "dir/sub/y", "dir/z", "dir2/x", "empty/.keep"}));
}

// Near misses mark how far each skip reaches. "Desktop.INI" and "THUMBS.db" go whatever their
// case, while ".ds_store" stays because ".DS_Store" is matched exactly. The ".tgz" suffix drops a
// file but not the directory "pack.tgz", and ".orik-wiki-pack-mine" stays because the prefix alone
// is not enough. ".orikignore" is left out at every depth tried here, ".gitignore" is kept.
TEST(CollectFiles, BuiltInSkipsAndNonFiles) {
    TempDir dir;
    for (const char* rel : {".git/config", "node_modules/m/index.js", ".orikpkg/x", ".orikpkg-build/x",
                            "__MACOSX/x", "sub/node_modules/y", ".orikignore", "sub/.orikignore", "old.tgz",
                            "._resource", ".DS_Store", "Desktop.INI", "THUMBS.db", "keep/.gitignore", ".gitignore",
                            ".ds_store", "x.tgz.txt", ".git-keep", "pack.tgz/inner.txt", "ok.txt",
                            ".orik-wiki-pack-7-0123456789abcdef/tree/ok.txt", ".orik-wiki-pack-mine/kept"})
        dir.write(rel, "x");
    dir.write(".git2/file", "x");
    // Links are neither listed nor followed: "keep/.gitignore" is expected once, with no second
    // copy under "link-to-dir/".
    fs::create_symlink("ok.txt", dir / "link-to-file");
    fs::create_symlink("keep", dir / "link-to-dir");
    fs::create_symlink("missing", dir / "dangling");
    // Opening a FIFO for reading normally blocks until a writer appears, so a walk that opened
    // entries before checking their type could hang here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(collect(dir), (Paths{".ds_store", ".git-keep", ".git2/file", ".gitignore", ".orik-wiki-pack-mine/kept",
                                   "keep/.gitignore", "ok.txt", "pack.tgz/inner.txt", "x.tgz.txt"}));
}

TEST(CollectFiles, IgnoreFiles) {
    struct Case {
        std::string name, gitignore, orikignore;
        Paths files, expected;
    };
    // The rules of .orikignore follow those of .gitignore and the last match wins: "keep.log" is
    // dropped by "*.log", then restored by "!keep.log". That cannot rescue "logs/keep.txt",
    // because its parent directory is already ignored and its contents are not looked at.
    const std::vector<Case> cases = {
        {"negation in the second file",
         "*.log\n",
         "!keep.log\n",
         {"a.log", "keep.log", "sub/b.log", "sub/keep.log", "x.txt"},
         {".gitignore", "keep.log", "sub/keep.log", "x.txt"}},
        {"ignored directory is never entered",
         "logs/\n!logs/keep.txt\n",
         "",
         {"logs/keep.txt", "logs/a", "x"},
         {".gitignore", "x"}},
        {"directory rule spares a file of the same name",
         "build/\n",
         "",
         {"build/out", "sub/build/out", "src/build"},
         {".gitignore", "src/build"}},
        {"anchored rules",
         "/dist\ndocs/*.md\n",
         "",
         {"dist/a", "x/dist/a", "docs/a.md", "docs/sub/a.md", "x/docs/a.md"},
         {".gitignore", "docs/sub/a.md", "x/dist/a", "x/docs/a.md"}},
        {"fixed files survive at the top only",
         "README.md\nLICENSE\npackage.json\n",
         "",
         {"README.md", "LICENSE", "package.json", "sub/README.md"},
         {".gitignore", "LICENSE", "README.md", "package.json"}},
        {"the ignore file itself can be ignored", ".gitignore\n", "", {"a"}, {"a"}},
        // Every fixture file holds "x", which as a rule would ignore "sub/x".
        {"ignore files below the root are ordinary files", "", "", {"sub/.gitignore", "sub/x"},
         {".gitignore", "sub/.gitignore", "sub/x"}},
        {"double-star spans whole directories", "**/gen\n", "", {"gen/a", "src/gen/b", "src/regen/c", "regen"},
         {".gitignore", "regen", "src/regen/c"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Written even when empty, which is why ".gitignore" is in every expected list except that
        // of the case that ignores it.
        dir.write(".gitignore", c.gitignore);
        if (!c.orikignore.empty()) dir.write(".orikignore", c.orikignore);
        for (const auto& f : c.files) dir.write(f, "x");
        EXPECT_EQ(collect(dir), c.expected) << c.name;
    }
}

// The four fixed files ship whatever the array holds, even when it is empty. A pattern must match
// the whole path, so "src" does not bring in the contents of src/. Array items that are not
// strings are passed over, and a "files" value that is not an array counts as no allowlist, so
// everything is collected.
TEST(CollectFiles, FilesAllowlist) {
    TempDir dir;
    for (const char* rel : {"package.json", "README.md", "LICENSE", "readme.public.md", "src/a.js", "src/b/c.js",
                            "docs/x.md", "top.md", "a.txt", "src-notes"})
        dir.write(rel, "x");
    const Paths fixed = {"LICENSE", "README.md", "package.json", "readme.public.md"};
    // Merges the extra paths into the fixed ones at their sorted places. Extras must be given in
    // order and sort either between "README.md" and "package.json" or after "readme.public.md";
    // one falling between the last two would silently vanish from the expectation.
    auto with = [&](Paths extra) {
        Paths out = {"LICENSE", "README.md"};
        for (auto& e : extra)
            if (e < "package.json") out.push_back(e);
        out.push_back("package.json");
        out.push_back("readme.public.md");
        for (auto& e : extra)
            if (e > "readme.public.md") out.push_back(e);
        return out;
    };
    struct Case {
        std::string files;
        Paths expected;
    };
    const std::vector<Case> cases = {
        {R"(["src"])", fixed},
        {R"(["src/**"])", with({"src/a.js", "src/b/c.js"})},
        {R"(["src*"])", with({"src-notes"})},
        {R"([])", fixed},
        {R"([1, null, "a.txt"])", with({"a.txt"})},
        {R"(["*.md"])", with({"top.md"})},
        {R"(["**/*.md"])", with({"docs/x.md"})},
        {R"(["**.md"])", with({"docs/x.md", "top.md"})},
        {R"(["src/?.js"])", with({"src/a.js"})},
        {R"(["src/[a].js"])", fixed},
        {R"("src/**")", {"LICENSE", "README.md", "a.txt", "docs/x.md", "package.json", "readme.public.md",
                         "src/a.js", "src/b/c.js", "src-notes", "top.md"}},
    };
    // The files text is pasted in as raw JSON, which lets a case supply a bare string or mixed
    // types as well as an array of globs.
    for (const Case& c : cases)
        EXPECT_EQ(collect(dir, R"({"files":)" + c.files + "}"), c.expected) << c.files;
}

TEST(CollectFiles, AllowlistAppendsLinkedFixedFiles) {
    TempDir dir;
    dir.write("package.json", "{}");
    dir.write("docs/readme-src.md", "# hi");
    dir.write("a.txt", "x");
    dir.write(".gitignore", "a.txt\n");
    fs::create_symlink("docs/readme-src.md", dir / "README.md");
    fs::create_symlink("missing", dir / "LICENSE");
    // README.md comes after package.json although 'R' sorts before 'p': linked fixed files are
    // added behind the sorted result, not merged into it.
    EXPECT_EQ(collect(dir, R"({"files":["a.txt"]})"), (Paths{"package.json", "README.md"}))
        << "an ignored file stays out, a linked README is appended, a dangling LICENSE is not";
    // Without an allowlist the linked README.md is not added; its target is still listed under its
    // own path as an ordinary file.
    EXPECT_EQ(collect(dir), (Paths{".gitignore", "docs/readme-src.md", "package.json"}));
}

// A verb holds the package directory once and collects from it more than
// once (the lint's publish tree, then the tarball's files).
TEST(CollectFiles, EveryCollectionThroughOneDescriptorListsAll) {
    TempDir dir;
    dir.write("a.txt", "x");
    dir.write("sub/b.txt", "x");
    // Reading a directory moves the offset of the open descriptor, and duplicates share that
    // offset. A walk that neither rewinds nor reopens would find the directory already at its end
    // in the second round and return nothing.
    UniqueFd held = open_dir(dir.path());
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(collect_files(held.get(), manifest_of("{}")), (Paths{"a.txt", "sub/b.txt"})) << round;
}

// The byte 0xFF cannot occur in UTF-8 and is carried as U+FFFD (EF BF BD). "inner" is still found,
// so the walk must descend by the name on disk; the returned path no longer names that file.
TEST(CollectFiles, NonUtf8NamesAreCarriedReplaced) {
    TempDir dir;
    dir.write("ok", "x");
    dir.write("d\xff/inner", "x");
    EXPECT_EQ(collect(dir), (Paths{"d\xEF\xBF\xBD/inner", "ok"}));
}

TEST(GlobToRe, Table) {
    struct Case {
        std::string glob, path;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"a?c", "abc", true},       {"a?c", "a/c", false},        {"a.b", "axb", false},
        {"a.b", "a.b", true},       {"*.md", "x.md", true},       {"*.md", "d/x.md", false},
        {"**/*.md", "d/x.md", true}, {"**/*.md", "x.md", false},   {"src/**", "src/a/b", true},
        {"src", "src/a", false},    {"(a)+|{b}$^", "(a)+|{b}$^", true}, {"a\\b", "a\\b", true},
        {"[ab]", "a", false},       {"[ab]", "[ab]", true},       {"", "", true},
        {"x", "ax", false},         {"x", "xa", false},
    };
    for (const Case& c : cases) {
        Regex re = glob_to_re(c.glob);
        ASSERT_TRUE(re) << c.glob;
        EXPECT_EQ(regex_search(*re, c.path), c.matches) << c.glob << " vs " << c.path;
    }
    // Results keep the order of the globs given: index 1 belongs to "b*" and matches "bcd". The
    // size is asserted first because the next line indexes into the vector.
    auto globs = compile_file_globs({"a", "b*"});
    ASSERT_EQ(globs.size(), 2u);
    EXPECT_TRUE(regex_search(*globs[1], "bcd"));
}

// Repeated leading "./" is stripped, so "././s.png" becomes "s.png", the form in which collected
// paths are written and can be compared. Values of the wrong type, at the root, in "hero" or in
// its fields, yield no path instead of an error.
TEST(HeroAssetPaths, Table) {
    struct Case {
        std::string manifest;
        Paths expected;
    };
    const std::vector<Case> cases = {
        {R"({"hero":{"path":"./art/hero.png"}})", {"art/hero.png"}},
        {R"({"hero":{"screenshot":"././s.png","path":"h.png"}})", {"h.png", "s.png"}},
        {R"({"hero":{"path":5,"screenshot":null}})", {}},
        {R"({"hero":"art/hero.png"})", {}},
        {R"([])", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(hero_asset_paths(Json::parse(c.manifest)), c.expected) << c.manifest;
}

// Extensions match in any case, but "screenshots" must be spelled exactly and sit at the top.
// keep_hero exempts just the hero paths: "a.mov" stays excluded with it set.
TEST(IsExcludedMedia, Table) {
    const Paths heroes = {"art/hero.png"};
    struct Case {
        std::string path;
        bool keep_hero, excluded;
    };
    const std::vector<Case> cases = {
        {"art/hero.png", false, true}, {"art/hero.png", true, false}, {"Demo.MP4", false, true},
        {"v/clip.WebM", false, true},  {"a.mov", true, true},         {"a.mov.txt", false, false},
        {"screenshots", false, true},  {"screenshots/a.png", false, true}, {"Screenshots/a.png", false, false},
        {"docs/screenshots/a.png", false, false}, {"screenshots-old/a.png", false, false},
        {"art/other.png", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_excluded_media(c.path, heroes, c.keep_hero), c.excluded) << c.path << " keep=" << c.keep_hero;
}

// A tier needs the exact prefix with its slash, so a file named "dev-skills" and the path
// "Dev-Skills/x" both ship. The tier is settled before media: "publish-skills/v.mp4" stays with
// its tier even when media is left out. Each list keeps the input order.
TEST(SplitTiers, Table) {
    const Paths collected = {"README.md", "art/hero.png", "demo.mp4", "dev-skills", "dev-skills/x/SKILL.md",
                             "Dev-Skills/x",  "publish-skills/p/SKILL.md", "publish-skills", "publish-skills/v.mp4",
                             "skills/s/SKILL.md"};
    const Json manifest = Json::parse(R"({"hero":{"path":"./art/hero.png"}})");
    struct Case {
        std::string name;
        bool include_media, keep_hero;
        TierSplit expected;
    };
    const Paths dev = {"dev-skills/x/SKILL.md"};
    const Paths publish = {"publish-skills/p/SKILL.md", "publish-skills/v.mp4"};
    const std::vector<Case> cases = {
        {"pack without media", false, false,
         {{"README.md", "dev-skills", "Dev-Skills/x", "publish-skills", "skills/s/SKILL.md"}, dev, publish,
          {"art/hero.png", "demo.mp4"}}},
        {"first publish keeps the hero", false, true,
         {{"README.md", "art/hero.png", "dev-skills", "Dev-Skills/x", "publish-skills", "skills/s/SKILL.md"}, dev,
          publish, {"demo.mp4"}}},
        {"media included", true, false,
         {{"README.md", "art/hero.png", "demo.mp4", "dev-skills", "Dev-Skills/x", "publish-skills",
           "skills/s/SKILL.md"},
          dev, publish, {}}},
    };
    for (const Case& c : cases) {
        TierSplit got = split_tiers(collected, manifest, c.include_media, c.keep_hero);
        EXPECT_EQ(got.shipped, c.expected.shipped) << c.name;
        EXPECT_EQ(got.dev_skills, c.expected.dev_skills) << c.name;
        EXPECT_EQ(got.publish_skills, c.expected.publish_skills) << c.name;
        EXPECT_EQ(got.excluded_media, c.expected.excluded_media) << c.name;
    }
}

}  // namespace
}  // namespace orik::core::tarball
