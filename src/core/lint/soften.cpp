// A republish of a page that already serves a hero: the server accepts it
// whatever the local hero declaration says, so the hero errors only warn.
#include <fmt/format.h>

#include "core/lint/lint.hpp"

namespace orik::core::lint {
namespace {

const Json* served_hero(const Json& page) {
    if (page.is_object()) {
        auto nested = page.find("page");
        if (nested != page.end() && nested->is_object()) {
            auto it = nested->find("hero_path");
            if (it != nested->end()) return &*it;
        }
        auto it = page.find("hero_path");
        if (it != page.end()) return &*it;
    }
    return nullptr;
}

bool is_hero_error(const Finding& f) {
    return !is_warning(f.level) && (f.message.starts_with("No hero.") || f.message.starts_with("hero."));
}

}  // namespace

void soften_hero_findings_for_existing_page(std::vector<Finding>& findings, const Json& page) {
    const Json* hero = served_hero(page);
    if (!hero || !hero->is_string()) return;
    std::vector<Finding> kept;
    kept.reserve(findings.size());
    bool softened = false;
    for (Finding& f : findings) {
        if (!is_hero_error(f)) {
            kept.push_back(std::move(f));
        } else if (!softened) {
            softened = true;
            kept.push_back({fmt::format("hero is not satisfiable from this directory, but the page already serves its "
                                        "hero ({}), so the server accepts this republish. The local declaration is "
                                        "stale: point hero.path at what the page serves, or ship the file. A NEW page "
                                        "would hard-fail here.",
                                        hero->get<std::string>()),
                            Level::warning});
        }
    }
    findings = std::move(kept);
}

}  // namespace orik::core::lint
