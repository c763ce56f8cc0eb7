// TITLE_IS_SLUG: a display title that is really a slug.
#include <algorithm>
#include <array>

#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "core/lint/title.hpp"
#include "util/case_map.hpp"
#include "util/utf8.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr std::array<std::string_view, 4> kTitleKeys = {"title", "displayName", "display_name", "name"};
constexpr std::string_view kTitleIsSlug =
    "TITLE_IS_SLUG: the display title \"{}\" looks like a raw slug. Use a human title (Title Case, keep the Orik "
    "prefix, expand initialisms like USB/EDA/KiCad), e.g. \"{}\". This text is shown on the page header, homepage, "
    "and in search.";

bool hyphenated_lowercase(std::string_view title) {
    bool slug_chars = std::all_of(title.begin(), title.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    return slug_chars && title.find('-') != std::string_view::npos;
}

}  // namespace

void title_is_slug(const Context& context, std::vector<Finding>& out) {
    const Json& json = context.json();
    const std::string* title = nullptr;
    for (std::string_view key : kTitleKeys)
        if ((title = read::text_ptr(json, key))) break;
    if (!title) return;
    std::string_view trimmed = utf8_trim(*title);
    if (trimmed.empty()) return;
    const std::string* slug = read::text_ptr(json, "slug");
    if (slug && slug->empty()) slug = nullptr;
    bool slug_like = (slug && ascii_iequals(trimmed, *slug)) || hyphenated_lowercase(trimmed) ||
                     utf8_lower(trimmed).starts_with("orik-");
    if (!slug_like) return;
    std::string suggestion = humanize_title(slug ? std::string_view(*slug) : trimmed);
    out.push_back({fill(kTitleIsSlug, {std::string(trimmed), suggestion}), Level::warning});
}

}  // namespace orik::core::lint::rules
