// SKILL.md front matter: cutting the block, strict and tolerant readings, and
// the family that reports broken or missing skill files.
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/lint/frontmatter.hpp"
#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

// Pins how a SKILL.md text becomes lint findings, from the inside out. frontmatter_body cuts the
// block, tolerant_field digs one value out of it line by line, and analyze_frontmatter combines a
// strict YAML reading with that fallback and records in strict_ok whether the strict one
// succeeded. The skill_frontmatter family then turns those outcomes into messages, ordered by path
// bytes. Later tests feed hostile YAML and special files, where finishing at all matters as much
// as the values returned.
TEST(LintFrontmatter, Body) {
    struct Case {
        std::string text;
        std::optional<std::string> body;
    };
    const std::vector<Case> cases = {
        {"---\nname: a\n---\nbody", "name: a"},
        {"---\r\nname: a\r\n---\r\n", "name: a\r"},
        {"---name: a\n---\n", "name: a"},
        {"---\n---\n", std::nullopt},
        {"---\n---\nname: a\n----\n", "---\nname: a"},
        {"---\nname: a\n---more\n", "name: a"},
        {"---\nname: a\n", std::nullopt},
        {"\xEF\xBB\xBF---\nname: a\n---\n", std::nullopt},
        {"\n---\nname: a\n---\n", std::nullopt},
        {"--", std::nullopt},
    };
    for (const Case& c : cases) {
        auto body = frontmatter_body(c.text);
        // The opener is a bare --- prefix and the closer is the first newline plus ---, so ---more
        // and ---- both close. The \r before that newline stays in the body. A --- directly under
        // the opener counts as body text, which is why the fifth case yields two lines.
        EXPECT_EQ(body ? std::optional<std::string>(*body) : std::nullopt, c.body) << c.text;
    }
}

TEST(LintFrontmatter, TolerantField) {
    // The >- marker is dropped, the blank line vanishes and the rest is joined with single spaces;
    // the unindented "other" ends the value.
    const std::string folded = "description: >-\n  first part\n\n  second part\nother: 1\n";
    struct Case {
        std::string body, key;
        std::optional<std::string> value;
    };
    // One outer pair of quotes is removed, with no unescaping inside: 'it''s' keeps its doubled
    // quote, and a lone quote is no pair, so it stays. A value that ends up empty counts as
    // absent. The key must start its line, match in case and be followed by the colon, so "names"
    // does not answer for "name".
    const std::vector<Case> cases = {
        {folded, "description", "first part second part"},
        {folded, "other", "1"},
        {"description: Fixes PR: 12 and more", "description", "Fixes PR: 12 and more"},
        {"name: \"quoted\"", "name", "quoted"},
        {"name: 'it''s'", "name", "it''s"},
        {"name: \"", "name", "\""},
        {"name: \"\"", "name", std::nullopt},
        {"name:\r\n  a\r\n  b\r\nx: y", "name", "a b"},
        {"  name: indented", "name", std::nullopt},
        {"Name: upper", "name", std::nullopt},
        {"names: x\nname: y", "name", "y"},
        {"name: |\nnext: z", "name", std::nullopt},
        {"name:", "name", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(tolerant_field(c.body, c.key), c.value) << c.body;
}

TEST(LintFrontmatter, Analyze) {
    struct Case {
        std::string text;
        std::optional<std::string> name, description;
        bool strict_ok;
    };
    // The fallback serves only blocks that strict parsing rejects. A plain 42 parses strictly as a
    // number, so name is absent while strict_ok stays true; quoting it or tagging it !!str makes
    // it a string. With the unquoted "PR: 12" strict parsing fails, and the tolerant reading
    // supplies the same text with strict_ok false.
    const std::vector<Case> cases = {
        {"---\nname: review\ndescription: Reviews PR: 12 for style\n---\n", "review", "Reviews PR: 12 for style", false},
        {"---\nname: review\ndescription: \"Reviews PR: 12 for style\"\n---\n", "review", "Reviews PR: 12 for style", true},
        {"---\nname: 42\ndescription: text\n---\n", std::nullopt, "text", true},
        {"---\nname: \"42\"\ndescription: !!str 1.5\n---\n", "42", "1.5", true},
        {"---\nname: .inf\ndescription: true\n---\n", std::nullopt, std::nullopt, true},
        {"---\nname: null\ndescription: 0x1F\n---\n", std::nullopt, std::nullopt, true},
        {"---\r\nname: a\r\ndescription: b\r\n---\r\n", "a", "b", true},
        {"---\nname: a\ndescription: >-\n  one\n  two\n---\n", "a", "one two", true},
        {"---\nname:\n\tbad: tab\ndescription: d\n---\n", "bad: tab", "d", false},
        {"---\n- a\n- b\n---\n", std::nullopt, std::nullopt, true},
        {"---\nname: [a]\ndescription: {x: 1}\n---\n", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        auto report = analyze_frontmatter(c.text);
        // An assertion, since the lines below dereference the report.
        ASSERT_TRUE(report) << c.text;
        EXPECT_EQ(report->name, c.name) << c.text;
        EXPECT_EQ(report->description, c.description) << c.text;
        EXPECT_EQ(report->strict_ok, c.strict_ok) << c.text;
    }
    EXPECT_FALSE(analyze_frontmatter("no block"));
}

TEST(LintFrontmatter, CraftedYamlNeverHangsOrThrows) {
    // Nesting this deep could exhaust the stack of a recursive parser; the strict reading must
    // give up with strict_ok false instead of crashing.
    std::string deep = "---\nname: " + std::string(100000, '[') + "\n---\n";
    // Nine leaves in a, and each later letter refers four times to the one before: b stands for 36
    // leaves, c for 144, and z for 9 * 4^25, about 10^16. Copying aliases out would never finish.
    std::string bomb = "---\na: &a [x, x, x, x, x, x, x, x, x]\n";
    // Without the char cast, c - 1 is an int and fmt would print a number in place of the anchor
    // letter.
    for (char c = 'b'; c <= 'z'; ++c) bomb += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}]\n", c, char(c - 1));
    bomb += "name: n\ndescription: d\n---\n";
    std::string many = "---\n";
    // The wanted keys come after all 100,000 fillers, so slow per-key work would show up here as a
    // stall.
    for (int i = 0; i < 100000; ++i) many += "k" + std::to_string(i) + ": v\n";
    many += "name: n\ndescription: d\n---\n";
    auto deep_report = analyze_frontmatter(deep);
    ASSERT_TRUE(deep_report);
    EXPECT_FALSE(deep_report->strict_ok);
    auto bomb_report = analyze_frontmatter(bomb);
    ASSERT_TRUE(bomb_report);
    // strict_ok is left unchecked, so the value may come from either reading.
    EXPECT_EQ(bomb_report->name, "n");
    auto many_report = analyze_frontmatter(many);
    ASSERT_TRUE(many_report);
    EXPECT_EQ(many_report->description, "d");
}

std::string no_frontmatter(const std::string& f) {
    return f + ": must start with YAML frontmatter (--- name: ... description: ... ---) before the markdown body.";
}
std::string not_closed(const std::string& f) { return f + ": frontmatter not closed (missing terminating ---)."; }
std::string not_strict(const std::string& f) {
    return f +
           ": frontmatter is not strict-valid YAML (likely an unquoted value with a colon-space). It parses via "
           "fallback, but strict readers can still 0-byte it. Run `orik-wiki pkg lint --fix` to rewrite the field as "
           "a block scalar without changing the text.";
}
std::string zero_bytes(const std::string& f, const std::string& what) {
    return f + ": frontmatter would load as 0 bytes (" + what +
           " not recoverable even by a tolerant parser). Make name and description non-empty.";
}
std::string skill_required(const std::string& type) {
    return type + " packages must include a SKILL.md (agent definition) at the package root or skills/<slug>/SKILL.md.";
}

TEST(LintFrontmatter, Family3) {
    const std::string good = "---\nname: a\ndescription: b\n---\n";
    const Json kSkill = {{"type", "skill"}};
    // Upper case sorts first in bytes, hence B before a. A block that parses only through the
    // fallback is a warning; one that is absent, unclosed or lacks a usable field is an error. In
    // skills/d the 42 is a number and the description is null, so both fields land in one finding.
    expect_family("skill_frontmatter", {
        {"root then skills in byte order, empty skill dir ignored",
         {{"SKILL.md", "# no block"},
          {"skills/a/SKILL.md", "---\nname: a\n"},
          {"skills/B/SKILL.md", "---\nname: x\ndescription: PR: 1\n---\n"},
          {"skills/c/notes.md", good},
          {"skills/d/SKILL.md", "---\nname: 42\ndescription: \n---\n"}},
         kSkill,
         {error(no_frontmatter("SKILL.md")), warning(not_strict("skills/B/SKILL.md")), error(not_closed("skills/a/SKILL.md")),
          error(zero_bytes("skills/d/SKILL.md", "name and description"))}},
        {"only description missing", {{"SKILL.md", "---\nname: a\n---\n"}}, kSkill, {error(zero_bytes("SKILL.md", "description"))}},
        {"byte-order mark", {{"SKILL.md", "\xEF\xBB\xBF" + good}}, kSkill, {error(no_frontmatter("SKILL.md"))}},
        {"clean", {{"SKILL.md", good}, {"skills/x/SKILL.md", good}}, kSkill, {}},
        {"app without skills", {{"skills/readme.txt", "x"}}, {{"type", "app"}}, {error(skill_required("app"))}},
        {"skill without skills", {}, kSkill, {error(skill_required("skill"))}},
        {"libraries skip", {}, {{"type", "library"}}, {}},
    });
}

TEST(LintFrontmatter, UnreadableSkillFilesReadAsEmpty) {
    orik::test::TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    ASSERT_EQ(::mkfifo((dir.path() / "SKILL.md").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.path() / "skills/z");
    // This device has no end, so reading to end of file would not return.
    std::filesystem::create_symlink("/dev/zero", dir.path() / "skills/z/SKILL.md");
    // A relative target resolves from the link's own directory, skills/, so loop is the package
    // root and loop/SKILL.md is the FIFO again.
    std::filesystem::create_symlink("..", dir.path() / "skills/loop");
    // Each file still counts as present: the findings complain about front matter, not about a
    // missing SKILL.md.
    EXPECT_EQ(run_family("skill_frontmatter", dir.path(), {{"type", "skill"}}),
              (std::vector<Finding>{error(no_frontmatter("SKILL.md")), error(no_frontmatter("skills/loop/SKILL.md")),
                                    error(no_frontmatter("skills/z/SKILL.md"))}));
}

}  // namespace
}  // namespace orik::core::lint::test
