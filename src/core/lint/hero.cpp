/*
 * Goes through a short list of places in order of preference and stops at the first entry whose
 * name passes both the word and the extension test; the path overload wraps the directory in a
 * Context with an empty manifest and runs the same search.
 */
#include "core/lint/hero.hpp"

#include <array>

#include "util/case_map.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint {
namespace {

struct HeroPlace {
    std::string_view dir;
    std::string_view prefix;
};
constexpr std::array<HeroPlace, 3> kHeroPlaces = {{{"docs", "docs/"}, {"screenshots", "screenshots/"}, {"", ""}}};

}  // namespace

std::optional<std::string> find_hero_image(const Context& context) {
    Regex image = compile_regex(R"((?i)\.(png|jpe?g|webp)$)");
    for (const HeroPlace& place : kHeroPlaces) {
        // Sorted listings: with two hero images the answer must not depend on the file system.
        for (const DirEntry& e : context.list_dir(place.dir)) {
            if (utf8_lower(e.name).find("hero") == std::string::npos) continue;
            if (!regex_search(*image, utf8_lossy(e.name))) continue;
            // The prefix brings its own slash, so a hit gives "docs/hero.png" in docs but plain
            // "hero.png" in the package directory.
            return std::string(place.prefix) + e.name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_hero_image(const std::filesystem::path& dir) {
    const manifest::Manifest none{"package.json", Json::object()};
    return find_hero_image(Context(dir, none));
}

}  // namespace orik::core::lint
