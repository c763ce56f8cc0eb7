// The lint's mechanical repairs: output byte for byte, what is never touched,
// and that a fix writes only inside the package it was asked to repair.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

#include "support/read_file.hpp"
#include "access/open_below.hpp"
#include "core/lint/fix.hpp"
#include "core/lint/frontmatter.hpp"
#include "support/temp_dir.hpp"

namespace orik::core::lint::test {
namespace {

namespace fs = std::filesystem;
using orik::test::read_file;
using orik::test::TempDir;

// The path of the file a fix target names, as the system now sees it.
std::optional<fs::path> written_at(const std::optional<FileSpot>& target) {
    if (!target) return std::nullopt;
    // A target holds an open directory descriptor and a file name, not a path. Linux shows each
    // open descriptor as a link under /proc/self/fd, and reading that link gives the directory
    // with its own symlinks resolved. This works only while the target keeps the descriptor open.
    return fs::read_symlink("/proc/self/fd/" + std::to_string(target->dir.get())) / target->name;
}

// Runs the front matter repair on text alone, without files. The result is compared byte for byte,
// and where a case names a description the repaired text is also parsed again to show that the
// value survived.
TEST(LintFix, Frontmatter) {
    struct Case {
        std::string what, text;
        // Nothing here means that the repair must report that it has nothing to change, not that
        // it returns the same text.
        std::optional<std::string> fixed;
        // Left unset where the strict reading is not checked, for instance where a line such as
        // "z: c: d" stays as it was.
        std::optional<std::string> description = std::nullopt;  // as a strict reader then sees it
    };
    // A plain YAML value cannot contain a colon followed by a space, so "description: Fix PR: adds
    // x" is invalid. The repair moves the value into a folded block, ">-" with the text indented
    // by two spaces on the next line, where the colon is plain text. Only top-level name and
    // description lines are folded; a value that starts with a quote or a block indicator is left
    // alone, and so is everything after the closing line.
    const std::vector<Case> cases = {
        {"description with a colon", "---\nname: s\ndescription: Fix PR: adds x\n---\n# Body\n\nkeep: me: here\n",
         "---\nname: s\ndescription: >-\n  Fix PR: adds x\n---\n# Body\n\nkeep: me: here\n", "Fix PR: adds x"},
        {"both keys, values trimmed", "---\nname:  A: b  \ndescription:\tc: d\n---",
         "---\nname: >-\n  A: b\ndescription: >-\n  c: d\n---", "c: d"},
        {"CRLF: LF inside the block, the tail as it was",
         "---\r\nname: s\r\ndescription: Fix PR: adds x\r\n---\r\nbody\r\n",
         "---\nname: s\ndescription: >-\n  Fix PR: adds x\n---\r\nbody\r\n", "Fix PR: adds x"},
        {"quoted name kept, description folded", "---\nname: 'x': y\ndescription: a: b\n---\n",
         "---\nname: 'x': y\ndescription: >-\n  a: b\n---\n"},
        {"block indicator kept", "---\nname: >\n  x: y\ndescription: a: b\nz: c: d\n---\n",
         "---\nname: >\n  x: y\ndescription: >-\n  a: b\nz: c: d\n---\n"},
        {"valid YAML untouched", "---\nname: s\ndescription: \"Fix PR: x\"\n---\n", std::nullopt},
        {"only another key breaks it", "---\nname: s\nsummary: a: b\n---\n", std::nullopt},
        {"indented key is not a candidate", "---\nmeta:\n  description: a: b\n---\n", std::nullopt},
        {"tab indentation, nothing to fold", "---\nname: s\nmeta:\n\tkey: v\n---\n", std::nullopt},
        {"no closing line", "---\ndescription: a: b\n", std::nullopt},
        {"no front matter", "description: a: b\n", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<std::string> got = fix_frontmatter(c.text);
        EXPECT_EQ(got, c.fixed) << c.what;
        if (!got || !c.description) continue;
        // The repair must keep the text: a strict reader now reads the original value.
        std::optional<FmReport> report = analyze_frontmatter(*got);
        // Must be an ASSERT, since the next lines dereference the report. A failure here ends the
        // whole test, so later cases do not run.
        ASSERT_TRUE(report) << c.what;
        EXPECT_TRUE(report->strict_ok) << c.what;
        // The "-" in ">-" drops the final line break, so the value read back has no trailing
        // newline.
        EXPECT_EQ(report->description, c.description) << c.what;
    }
}

TEST(LintFix, HeroShape) {
    struct Case {
        std::string what, manifest;
        std::optional<std::string> notice;  // nothing: the file stays byte for byte
        // Compared only when a notice is expected; otherwise the file is compared with the
        // manifest it started from.
        std::string written = "";
    };
    // The keys are in no alphabetical order on purpose of the comparison: slug, hero and tags must
    // come out in the order they went in, with only the hero's content replaced.
    const std::string billboard =
        R"({"slug":"tool","hero":{"headline":"Big","subhead":"Small","screenshot":"assets/shot.png"},"tags":["a"]})";
    // The new path is the screenshot whenever that is a string, even an empty one, and
    // docs/hero.png when it is absent or of another type. A hero that already has a path key is
    // left alone, whatever the key's value. The other hero keys, such as headline and extra, are
    // dropped.
    const std::vector<Case> cases = {
        {"billboard", billboard, "package.json: billboard hero rewritten to the image shape (path: assets/shot.png)",
         "{\n  \"slug\": \"tool\",\n  \"hero\": {\n    \"type\": \"image\",\n    \"path\": \"assets/shot.png\"\n  },\n"
         "  \"tags\": [\n    \"a\"\n  ]\n}\n"},
        {"headline only", R"({"hero":{"headline":"Big"}})",
         "package.json: billboard hero rewritten to the image shape (path: docs/hero.png)",
         "{\n  \"hero\": {\n    \"type\": \"image\",\n    \"path\": \"docs/hero.png\"\n  }\n}\n"},
        {"screenshot not a string", R"({"hero":{"screenshot":7,"extra":1}})",
         "package.json: billboard hero rewritten to the image shape (path: docs/hero.png)",
         "{\n  \"hero\": {\n    \"type\": \"image\",\n    \"path\": \"docs/hero.png\"\n  }\n}\n"},
        {"empty screenshot kept", R"({"hero":{"screenshot":""}})",
         "package.json: billboard hero rewritten to the image shape (path: )",
         "{\n  \"hero\": {\n    \"type\": \"image\",\n    \"path\": \"\"\n  }\n}\n"},
        {"path present, even null", R"({"hero":{"path":null,"headline":"Big"}})", std::nullopt},
        {"string hero", R"({"hero":"docs/hero.png"})", std::nullopt},
        {"no hero", R"({"slug":"tool"})", std::nullopt},
        {"no billboard key", R"({"hero":{"type":"image"}})", std::nullopt},
        {"not JSON", R"({"hero":{"headline":"Big"})", std::nullopt},
        {"not an object", R"([{"hero":{"headline":"Big"}}])", std::nullopt},
        {"invalid UTF-8", "{\"hero\":{\"headline\":\"\xff\"}}", std::nullopt},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so that no case sees a file rewritten by an earlier one.
        TempDir dir;
        fs::path file = dir.write("package.json", c.manifest);
        // The temporary from open_dir lives until the end of the full expression, so the
        // descriptor stays open during the call.
        EXPECT_EQ(fix_hero_shape(open_dir(dir.path()).get()), c.notice) << c.what;
        EXPECT_EQ(read_file(file), c.notice ? c.written : c.manifest) << c.what;
    }
}

// The same hero would be rewritten in package.json, as the headline-only case above shows; here
// the file name alone decides.
TEST(LintFix, PageJsonIsNeverRewritten) {
    TempDir dir;
    const std::string text = R"({"hero":{"headline":"Big"}})";
    fs::path file = dir.write("page.json", text);
    EXPECT_EQ(fix_hero_shape(open_dir(dir.path()).get()), std::nullopt);
    EXPECT_EQ(read_file(file), text);
}

// A package file linked from elsewhere may be rewritten only where it really
// lies inside the package; the link itself stays a link, the mode stays.
TEST(LintFix, WritesOnlyInsideThePackage) {
    TempDir outside;
    TempDir pkg;
    const std::string hero = R"({"hero":{"headline":"Big"}})";
    fs::path foreign = outside.write("package.json", hero);
    // First half: the link leads to a file in another directory, so there must be no notice and no
    // change to that file.
    fs::create_symlink(foreign, pkg / "package.json");
    EXPECT_EQ(fix_hero_shape(open_dir(pkg.path()).get()), std::nullopt);
    EXPECT_EQ(read_file(foreign), hero);

    // Removes the link, not the file it names. The name has to be free before the second link can
    // be created.
    fs::remove(pkg / "package.json");
    fs::path inner = pkg.write("conf/manifest.json", hero);
    ::chmod(inner.c_str(), 0640);
    // A relative link is resolved from the directory that holds it, so this one stays inside the
    // package and its target may be rewritten.
    fs::create_symlink("conf/manifest.json", pkg / "package.json");
    EXPECT_TRUE(fix_hero_shape(open_dir(pkg.path()).get()));
    // Looks at the link itself. It would fail if the new content had replaced the link instead of
    // the file behind it.
    EXPECT_TRUE(fs::is_symlink(pkg / "package.json"));
    EXPECT_NE(read_file(inner).find("\"type\": \"image\""), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(inner.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permission, set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(LintFix, Target) {
    TempDir outside;
    TempDir pkg;
    fs::path foreign = outside.write("SKILL.md", "x");
    // The paths read back through /proc are free of symlinks, so the expected ones must be built
    // on the resolved directory too, or a temporary directory reached through a link would fail
    // the comparison.
    fs::path real = fs::canonical(pkg.path());
    pkg.write("SKILL.md", "x");
    pkg.write("skills/a/SKILL.md", "x");
    fs::create_directories(pkg / "skills/d");
    fs::create_symlink(foreign, pkg / "skills/out.md");
    // Resolved from skills/, this is SKILL.md at the top of the package: a link may contain ".."
    // as long as it ends inside.
    fs::create_symlink("../SKILL.md", pkg / "skills/in.md");
    // Here the link is a directory in the middle of the path, not the last name.
    fs::create_symlink(outside.path(), pkg / "skills/via");
    ASSERT_EQ(::mkfifo((pkg / "skills/fifo").c_str(), 0644), 0);
    struct Case {
        std::string rel;
        std::optional<fs::path> target;
        // True only for the two paths that a link takes outside. A directory, a fifo, a missing
        // file and a name that itself starts with ".." also have no target, but no reason is given
        // for them.
        bool leads_out = false;  // said so, where no target is given
    };
    const std::vector<Case> cases = {
        {"SKILL.md", real / "SKILL.md"},
        {"skills/a/SKILL.md", real / "skills/a/SKILL.md"},
        {"skills/in.md", real / "SKILL.md"},
        {"skills/out.md", std::nullopt, true},
        {"skills/via/SKILL.md", std::nullopt, true},
        {"skills/d", std::nullopt},
        {"skills/fifo", std::nullopt},
        {"missing.md", std::nullopt},
        {"../SKILL.md", std::nullopt},
    };
    // One descriptor serves all cases and must stay open through both calls in the loop.
    UniqueFd dir = open_dir(pkg.path());
    for (const Case& c : cases) {
        EXPECT_EQ(written_at(fix_target(dir.get(), c.rel)), c.target) << c.rel;
        std::optional<std::string> why = why_not_fixable(dir.get(), c.rel);
        EXPECT_EQ(why.has_value(), c.leads_out) << c.rel;
        if (why) {
            EXPECT_TRUE(why->starts_with(c.rel + " leads out of the package through a link")) << *why;
        }
    }
}

}  // namespace
}  // namespace orik::core::lint::test
