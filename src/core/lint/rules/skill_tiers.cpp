// skills/ entries whose description reads like a development or release skill.
#include <algorithm>
#include <array>

#include "core/lint/frontmatter.hpp"
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/case_map.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr std::array<std::string_view, 21> kDevPhrases = {
    "test suite",   "run the test", "run tests",  "unit test",    "integration test", "end-to-end test",
    "e2e test",     "cross-compile", "recompile", "rebuild the",  "debug the",        "regenerate",
    "fixture",      "benchmark",    "cargo test", "npm test",     "pytest",           "code coverage",
    "run the build", "compile the", "local dev",
};
constexpr std::array<std::string_view, 16> kReleasePhrases = {
    "cut a release",  "cut the release", "publish this app", "publish the app", "publish this package",
    "bump the version", "version bump",  "republish",        "release process", "update the hero",
    "dist-tag",       "gh release",      "git tag",          "changelog",       "upload the binary",
    "upload binaries",
};

constexpr std::string_view kPublishSkill =
    "skills/{} reads like a PUBLISH skill (its description mentions \"{}\"), but skills/ SHIPS in the install tarball "
    "to every user. Move it to publish-skills/ (it stays on the page as source but never installs). {}";
constexpr std::string_view kDevSkill =
    "skills/{} reads like a DEV skill (its description mentions \"{}\"), but skills/ SHIPS in the install tarball to "
    "every user. Move it to dev-skills/ (it stays on the page as source but never installs). {}";
constexpr std::string_view kConfirm =
    "If it really is a user skill, confirm it by adding \"{}\" to `confirmed_user_skills` in package.json (or publish "
    "with --skip-lint).";

template <std::size_t N>
std::optional<std::string_view> first_phrase(const std::array<std::string_view, N>& phrases, const std::string& text) {
    for (std::string_view phrase : phrases)
        if (text.find(phrase) != std::string::npos) return phrase;
    return std::nullopt;
}

bool confirmed(const Json& json, const std::string& name) {
    if (!json.is_object()) return false;
    auto list = json.find("confirmed_user_skills");
    if (list == json.end() || !list->is_array()) return false;
    return std::any_of(list->begin(), list->end(), [&](const Json& v) { return v.is_string() && v == name; });
}

}  // namespace

void skill_tiers(const Context& context, std::vector<Finding>& out) {
    // The listing comes sorted by name bytes, which is the skills' path order.
    for (const DirEntry& e : context.list_dir("skills")) {
        std::string dir = "skills/" + e.name;
        std::optional<FileStat> st = context.stat(dir);
        if (!st || st->kind != EntryKind::directory) continue;
        std::string name = utf8_lossy(e.name);
        if (confirmed(context.json(), name)) continue;
        std::optional<std::string> text = context.read_text(dir + "/SKILL.md");
        if (!text) continue;
        std::optional<FmReport> report = analyze_frontmatter(*text);
        if (!report) continue;
        std::string said = utf8_lower(report->name.value_or("") + " " + report->description.value_or(""));
        std::string confirm = fill(kConfirm, {name});
        if (auto phrase = first_phrase(kReleasePhrases, said)) {
            out.push_back({fill(kPublishSkill, {name, std::string(*phrase), confirm}), Level::error});
        } else if (auto dev = first_phrase(kDevPhrases, said)) {
            out.push_back({fill(kDevSkill, {name, std::string(*dev), confirm}), Level::error});
        }
    }
}

}  // namespace orik::core::lint::rules
