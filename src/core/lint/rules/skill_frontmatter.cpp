// SKILL.md front matter of every skill file; a SKILL.md is required.
#include "core/lint/fix.hpp"
#include "core/lint/frontmatter.hpp"
#include "core/lint/rules/families.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr std::string_view kNoFrontmatter =
    "{}: must start with YAML frontmatter (--- name: ... description: ... ---) before the markdown body.";
constexpr std::string_view kNotClosed = "{}: frontmatter not closed (missing terminating ---).";
constexpr std::string_view kNotStrict =
    "{}: frontmatter is not strict-valid YAML (likely an unquoted value with a colon-space). It parses via "
    "fallback, but strict readers can still 0-byte it. Run `orik-wiki pkg lint --fix` to rewrite the field as a "
    "block scalar without changing the text.";
// The same where --fix cannot help: the text up to the advice, then why.
constexpr std::string_view kNotStrictUnfixable =
    "{}: frontmatter is not strict-valid YAML (likely an unquoted value with a colon-space). It parses via "
    "fallback, but strict readers can still 0-byte it. `orik-wiki pkg lint --fix` cannot rewrite it: {}. Write the "
    "field as a block scalar (`>-`) by hand.";
constexpr std::string_view kZeroBytes =
    "{}: frontmatter would load as 0 bytes ({} not recoverable even by a tolerant parser). Make name and "
    "description non-empty.";
constexpr std::string_view kSkillRequired =
    "{} packages must include a SKILL.md (agent definition) at the package root or skills/<slug>/SKILL.md.";

const char* missing_fields(const FmReport& report) {
    if (!report.name && !report.description) return "name and description";
    return report.name ? "description" : "name";
}

}  // namespace

void skill_frontmatter(const Context& context, std::vector<Finding>& out) {
    std::vector<std::string> files = skill_md_files(context);
    for (const std::string& shown : files) {
        std::string text;
        // Read through the regular-file reader: a FIFO or device named SKILL.md reads as unreadable.
        std::optional<std::string> read = context.read_text(shown);
        if (read && utf8_valid(*read)) text = std::move(*read);
        if (!text.starts_with("---")) {
            out.push_back({fill(kNoFrontmatter, {shown}), Level::error});
            continue;
        }
        std::optional<FmReport> report = analyze_frontmatter(text);
        if (!report) {
            out.push_back({fill(kNotClosed, {shown}), Level::error});
        } else if (report->name && report->description) {
            if (report->strict_ok) continue;
            std::optional<std::string> unfixable = why_not_fixable(context.fd(), shown);
            out.push_back({unfixable ? fill(kNotStrictUnfixable, {shown, *unfixable}) : fill(kNotStrict, {shown}),
                           Level::warning});
        } else {
            out.push_back({fill(kZeroBytes, {shown, missing_fields(*report)}), Level::error});
        }
    }
    if (files.empty()) out.push_back({fill(kSkillRequired, {context.type() == "app" ? "app" : "skill"}), Level::error});
}

}  // namespace orik::core::lint::rules
