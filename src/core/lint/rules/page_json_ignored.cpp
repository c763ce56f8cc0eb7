// PAGE_JSON_IGNORED: a page.json pinned behind the version being published.
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "core/semver.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint::rules {

// Warns when page.json carries an older version than package metadata being published. Both
// versions must be present as text, and semver::cmp orders them; without a page.json, or with one
// that yields no version, the rule stays silent.
void page_json_ignored(const Context& context, std::vector<Finding>& out) {
    // A package published from its page.json compares the file with itself.
    if (context.manifest().file == "page.json") return;
    std::optional<std::string> text = context.read_text("page.json");
    if (!text) return;
    Json page = parse_or_discarded(*text);
    const std::string* pinned = read::text_ptr(page, "version");
    const std::string* publishing = read::text_ptr(context.json(), "version");
    // A negative result means page.json is behind: 1.2.0 against 1.3.0 warns, while an equal or
    // newer page.json passes.
    if (!pinned || !publishing || semver::cmp(*pinned, *publishing) >= 0) return;
    out.push_back({fill("PAGE_JSON_IGNORED: page.json is pinned behind this publish (it says {}, you are publishing "
                        "{}), the fingerprint of staging from a downloaded tarball. It ships stale page metadata as "
                        "current and can resurrect content you already cleaned from the live page. Regenerate or "
                        "update it; do NOT just delete it if it carries your discovery fields.",
                        {*pinned, *publishing}),
                   Level::warning});
}

}  // namespace orik::core::lint::rules
