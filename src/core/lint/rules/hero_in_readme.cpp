// HERO_IN_README: the hero pasted into the README body as well.
#include "core/lint/hero.hpp"
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/case_map.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint::rules {
namespace {

// Warns when README.md already mentions the hero image. The name comes from hero.screenshot or,
// failing that, from find_hero_image, and is then searched for in the README as plain text, first
// whole and then as a bare file name. At most one warning results.
constexpr std::string_view kHeroInReadme =
    "HERO_IN_README: the hero image ({}) is embedded in README.md, but the page renders the hero above the README "
    "automatically. Drop it from the body and use other screenshots.";

}  // namespace

void hero_in_readme(const Context& context, std::vector<Finding>& out) {
    std::optional<std::string> name;
    const Json& json = context.json();
    if (json.is_object()) {
        auto hero = json.find("hero");
        if (hero != json.end())
            if (const std::string* screenshot = read::text_ptr(*hero, "screenshot")) name = *screenshot;
    }
    if (!name) name = find_hero_image(context);
    // An empty name occurs in every text; it names no image.
    if (!name || name->empty()) return;
    std::optional<std::string> text = read_utf8(context, "README.md");
    if (!text) return;
    std::size_t slash = name->rfind('/');
    std::string_view base = slash == std::string::npos ? std::string_view(*name) : std::string_view(*name).substr(slash + 1);
    bool embedded = text->find(*name) != std::string::npos;
    if (!embedded) {
        // The bare name counts only if it contains "hero" in any case, since a common name could
        // belong to another picture. With docs/hero.png, a README using ../hero.png matches; with
        // docs/main.png, ../main.png does not. The README search itself keeps case.
        embedded = utf8_lower(base).find("hero") != std::string::npos && text->find(base) != std::string_view::npos;
    }
    if (embedded) out.push_back({fill(kHeroInReadme, {*name}), Level::warning});
}

}  // namespace orik::core::lint::rules
