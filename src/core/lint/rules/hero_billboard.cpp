// Billboard headline and subhead the registry would reject as too short.
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/utf8.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr std::size_t kMinChars = 4;

struct TextRule {
    std::string_view key;
    std::string_view message;
};
constexpr TextRule kRules[] = {
    {"headline",
     "hero.headline \"{}\" is too short: the registry requires a billboard headline of at least {} characters and "
     "otherwise rejects the publish with a misleading \"a hero is required\" error."},
    {"subhead", "hero.subhead \"{}\" is too short: the registry requires a meaningful billboard subhead (at least {} "
                "characters)."},
};

}  // namespace

void hero_billboard(const Context& context, std::vector<Finding>& out) {
    const Json* hero = nullptr;
    if (context.json().is_object()) {
        auto it = context.json().find("hero");
        if (it != context.json().end()) hero = &*it;
    }
    if (!hero || !read::text_ptr(*hero, "headline") || !read::text_ptr(*hero, "subhead")) return;
    for (const TextRule& rule : kRules) {
        const std::string& text = *read::text_ptr(*hero, rule.key);
        // Counted trimmed, shown as written: blanks around a short word are the likely fault.
        if (utf8_length(utf8_trim(text)) < kMinChars)
            out.push_back({fill(rule.message, {text, std::to_string(kMinChars)}), Level::error});
    }
}

}  // namespace orik::core::lint::rules
