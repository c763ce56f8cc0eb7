// SHEETS_MANIFEST_MISMATCH: render/manifest.json against the sheet images beside it.
#include <cstdio>

#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr std::string_view kManifest = "render/manifest.json";
constexpr std::string_view kNotJson =
    "SHEETS_MANIFEST_MISMATCH: render/manifest.json is not valid JSON; the schematic viewer cannot read it.";
constexpr std::string_view kGap =
    "SHEETS_MANIFEST_MISMATCH: render/manifest.json sheets[{}] (\"{}\") has no matching {}; the Schematics section "
    "will render a gap there.";
constexpr std::string_view kUnlisted =
    "SHEETS_MANIFEST_MISMATCH: render/sheet-{}.svg exists but sheets[] has only {} entries; it will not be labeled "
    "or shown.";

// At least three digits: sheet-000.svg .. sheet-999.svg, then sheet-1000.svg.
std::string sheet_number(std::size_t index) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03zu", index);
    return digits;
}

std::string sheet_image(std::size_t index) { return "render/sheet-" + sheet_number(index) + ".svg"; }

}  // namespace

void sheets_manifest(const Context& context, std::vector<Finding>& out) {
    std::optional<std::string> text = context.read_text(kManifest);
    if (!text) return;
    Json manifest = parse_or_discarded(*text);
    if (manifest.is_discarded()) {
        out.push_back({std::string(kNotJson), Level::warning});
        return;
    }
    if (!manifest.is_object()) return;
    auto sheets = manifest.find("sheets");
    if (sheets == manifest.end() || !sheets->is_array() || sheets->empty()) return;
    const std::size_t count = sheets->size();
    for (std::size_t i = 0; i < count; ++i) {
        std::string image = sheet_image(i);
        if (context.stat(image)) continue;
        const Json& sheet = (*sheets)[i];
        out.push_back({fill(kGap, {std::to_string(i), sheet.is_string() ? sheet.get<std::string>() : "?", image}),
                       Level::warning});
    }
    // Images past the list: the first missing one ends the scan, so an image after a gap is not reported.
    for (std::size_t n = count;; ++n) {
        if (!context.stat(sheet_image(n))) break;
        out.push_back({fill(kUnlisted, {sheet_number(n), std::to_string(count)}), Level::warning});
    }
}

}  // namespace orik::core::lint::rules
