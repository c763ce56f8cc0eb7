// Skill tiers under skills/ and the root SKILL.md version.
#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

// Both tier messages end with this sentence, so the wording of the way out is checked in one
// place. The name is put in quotes as it would stand in the JSON list.
std::string confirm(const std::string& name) {
    return "If it really is a user skill, confirm it by adding \"" + name +
           "\" to `confirmed_user_skills` in package.json (or publish with --skip-lint).";
}
// `phrase` is the lower-case list entry that matched, not the description's own spelling.
std::string dev_skill(const std::string& name, const std::string& phrase) {
    return "skills/" + name + " reads like a DEV skill (its description mentions \"" + phrase +
           "\"), but skills/ SHIPS in the install tarball to every user. Move it to dev-skills/ (it stays on the page "
           "as source but never installs). " +
           confirm(name);
}
// Differs from dev_skill in the tier it names and the folder it points to, so a finding put in the
// wrong tier fails the comparison.
std::string publish_skill(const std::string& name, const std::string& phrase) {
    return "skills/" + name + " reads like a PUBLISH skill (its description mentions \"" + phrase +
           "\"), but skills/ SHIPS in the install tarball to every user. Move it to publish-skills/ (it stays on the "
           "page as source but never installs). " +
           confirm(name);
}
// The smallest front matter that carries a description. Folder "d" in the first case does without
// this helper: its phrase stands in plain body text and gives no finding.
std::string skill(const std::string& description) { return "---\nname: s\ndescription: " + description + "\n---\n"; }

TEST(LintSkillTiers, Family24) {
    const Json app = {{"type", "app"}};
    // In the first case "Publish this app and run tests" matches phrases of both tiers and is
    // reported as publish, while "Republishing" matches inside a longer word. Findings come as A,
    // b, c because 'A' (0x41) sorts before 'b' (0x62). In the third case neither "B" nor the
    // number 1 confirms "b", and the number causes no error.
    expect_family("skill_tiers", {
        {"first phrase in list order, release beats dev, byte order",
         {{"skills/b/SKILL.md", skill("Use to run the test suite")},
          {"skills/A/SKILL.md", skill("Publish this app and run tests")},
          {"skills/c/SKILL.md", skill("Republishing and Changelogs")},
          {"skills/notes.md", "x"},
          {"skills/d/SKILL.md", "no front matter, run tests"},
          {"skills/e/SKILL.md", skill("Draws boards")}},
         app,
         {error(publish_skill("A", "publish this app")), error(dev_skill("b", "test suite")),
          error(publish_skill("c", "republish"))}},
        {"confirmed exactly", {{"skills/b/SKILL.md", skill("a benchmark")}},
         {{"type", "skill"}, {"confirmed_user_skills", {"b"}}}, {}},
        {"confirmation is case-sensitive", {{"skills/b/SKILL.md", skill("a benchmark")}},
         {{"type", "skill"}, {"confirmed_user_skills", {"B", 1}}}, {error(dev_skill("b", "benchmark"))}},
        {"components skip", {{"skills/b/SKILL.md", skill("a benchmark")}}, {{"type", "component"}}, {}},
    });
}

TEST(LintSkillTiers, SkillVersion) {
    const std::string warn = "SKILL.md version (1.2.0) doesn't match package.json version (1.3.0). Bump them together.";
    // A version line counts even outside front matter, as "body\nversion: 1.3.0  " shows; quotes
    // and trailing spaces are dropped before comparing. A manifest without a version is shown as
    // "?", but a SKILL.md without one gives no warning.
    expect_family("skill_version", {
        {"quoted version differs", {{"SKILL.md", "---\nname: s\nversion: '1.2.0'\n---\n"}},
         {{"type", "skill"}, {"version", "1.3.0"}}, {warning(warn)}},
        {"same version", {{"SKILL.md", "body\nversion: 1.3.0  \n"}}, {{"type", "skill"}, {"version", "1.3.0"}}, {}},
        {"no manifest version", {{"SKILL.md", "version: \"2\"\n"}}, {{"type", "skill"}},
         {warning("SKILL.md version (2) doesn't match package.json version (?). Bump them together.")}},
        {"no version line", {{"SKILL.md", "---\nname: s\n---\n"}}, {{"type", "skill"}, {"version", "1.3.0"}}, {}},
        {"apps skip", {{"SKILL.md", "version: 1\n"}}, {{"type", "app"}, {"version", "2"}}, {}},
    });
}

}  // namespace
}  // namespace orik::core::lint::test
