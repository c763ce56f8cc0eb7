// Hero image declared, present, and in the current shape.
#include "core/lint/hero.hpp"
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint::rules {
namespace {

// Decides whether the package has a usable hero image and reports at most one finding. The
// declared hero in package.json is tried first, as a path and then as a complete headline, subhead
// and screenshot set; either form settles the outcome by itself. When neither form is there,
// find_hero_image has the last word, and only its failure yields the missing-hero error.
constexpr std::string_view kPathMissing =
    "hero.path \"{}\" is declared but the file is missing from the package. Generate it in Vista Forge and save it "
    "at that path (new app/skill heroes must carry Vista Forge's provenance stamp).";
constexpr std::string_view kScreenshotMissing =
    "hero.screenshot \"{}\" is declared but missing from the package. Add the screenshot file so the billboard can "
    "be composed.";
constexpr std::string_view kBillboardRetired =
    "hero uses the composed-billboard shape ({ headline, subhead, screenshot }), which is retired for new app/skill "
    "heroes: a NEW page's publish will be rejected with VISTA_FORGE_REQUIRED. Generate the hero in Vista Forge and "
    "switch to hero: { \"path\": \"docs/hero.png\" }. Existing pages republishing a grandfathered billboard are "
    "unaffected.";
constexpr std::string_view kNoHero =
    "No hero. Generate one in Vista Forge (orik-wiki pkg install orik/vista-forge; pose, Generate, save the "
    "2000x1250 PNG as docs/hero.png) and declare hero: { \"path\": \"docs/hero.png\" } in package.json. New "
    "app/skill heroes must be Vista Forge-generated; the server rejects anything else with VISTA_FORGE_REQUIRED. "
    "(Republishing from an extracted tarball? The hero is a page asset excluded via files[], so it is not in the "
    "tarball -- copy it back into the source dir before publishing.)";

}  // namespace

void hero(const Context& context, std::vector<Finding>& out) {
    // Stays null when package.json is not an object or has no "hero" key; both cases go straight
    // to the find_hero_image fallback.
    const Json* hero = nullptr;
    if (context.json().is_object()) {
        auto it = context.json().find("hero");
        if (it != context.json().end()) hero = &*it;
    }
    if (hero) {
        if (const std::string* path = read::text_ptr(*hero, "path")) {
            // A declared "/x" is looked up inside the package.
            if (!context.stat(*path)) out.push_back({fill(kPathMissing, {*path}), Level::error});
            // Returns whether or not the file exists, so a declared path hides any billboard
            // fields beside it and a missing file is not also reported as a missing hero.
            return;
        }
        const std::string* screenshot = read::text_ptr(*hero, "screenshot");
        if (read::text_ptr(*hero, "headline") && read::text_ptr(*hero, "subhead") && screenshot) {
            if (!context.stat(*screenshot)) {
                // A missing screenshot outranks the retired shape: the warning below needs the
                // file to exist and the type to be app or skill.
                out.push_back({fill(kScreenshotMissing, {*screenshot}), Level::error});
            } else if (context.type() == "app" || context.type() == "skill") {
                out.push_back({std::string(kBillboardRetired), Level::warning});
            }
            return;
        }
    }
    // Also reached by an incomplete billboard: a hero with a headline and screenshot but no
    // subhead is treated like no declaration.
    if (!find_hero_image(context)) out.push_back({std::string(kNoHero), Level::error});
}

}  // namespace orik::core::lint::rules
