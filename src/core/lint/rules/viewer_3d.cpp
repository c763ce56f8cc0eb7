// component.viewer_3d keys the viewer would silently misread.
#include <array>

#include "core/lint/rules/families.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr std::string_view kShadow =
    "component.viewer_3d.shadow is not a supported key and is ignored; the key is `shadows` (plural). The supported "
    "set is: ground, animate, loop, repeat, shadows.";
constexpr std::string_view kStringBoolean =
    "component.viewer_3d.{} is the string \"{}\", not a boolean -- a non-empty string is truthy, so this silently "
    "does the opposite of \"false\". Use a real JSON boolean.";
constexpr std::string_view kRepeat =
    "component.viewer_3d.repeat must be an integer 0-10 (0 means loop forever); anything else is ignored.";
constexpr std::array<std::string_view, 4> kBooleanKeys = {"ground", "animate", "loop", "shadows"};
constexpr std::int64_t kMaxRepeat = 10;

// nlohmann keeps 3.0 and 1e1 as floats, so only numbers written as integers pass.
bool valid_repeat(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxRepeat);
    if (value.is_number_integer()) {
        std::int64_t n = value.get<std::int64_t>();
        return n >= 0 && n <= kMaxRepeat;
    }
    return false;
}

}  // namespace

void viewer_3d(const Context& context, std::vector<Finding>& out) {
    const Json& json = context.json();
    if (!json.is_object()) return;
    auto component = json.find("component");
    if (component == json.end() || !component->is_object()) return;
    auto viewer = component->find("viewer_3d");
    if (viewer == component->end() || !viewer->is_object()) return;
    if (viewer->contains("shadow")) out.push_back({std::string(kShadow), Level::warning});
    for (std::string_view key : kBooleanKeys) {
        if (const std::string* text = read::text_ptr(*viewer, key))
            out.push_back({fill(kStringBoolean, {std::string(key), *text}), Level::warning});
    }
    auto repeat = viewer->find("repeat");
    if (repeat != viewer->end() && !valid_repeat(*repeat)) out.push_back({std::string(kRepeat), Level::warning});
}

}  // namespace orik::core::lint::rules
