// SKILL.md version against the manifest version.
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/regex.hpp"

namespace orik::core::lint::rules {

void skill_version(const Context& context, std::vector<Finding>& out) {
    std::optional<std::string> text = read_utf8(context, "SKILL.md");
    if (!text) return;
    Regex version_line = compile_regex(R"re((?m)^version:\s*['"]?([^'"\s]+)['"]?\s*$)re");
    std::string named;
    if (!version_line || !re2::RE2::PartialMatch(*text, *version_line, &named)) return;
    std::optional<std::string> manifest_version = context.manifest().version();
    if (manifest_version == named) return;
    out.push_back({fill("SKILL.md version ({}) doesn't match package.json version ({}). Bump them together.",
                        {named, manifest_version.value_or("?")}),
                   Level::warning});
}

}  // namespace orik::core::lint::rules
