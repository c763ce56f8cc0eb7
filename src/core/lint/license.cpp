/*
 * Sets the stance in the manifest's tags against the source visibility in the page record and
 * warns when the two contradict each other. license_tag boils the tags down to one stance, and
 * without one the page is not looked at. A page that gives no visibility counts as not public, so
 * an open-source tag then draws the warning and a closed-source tag does not.
 */
#include "core/lint/license.hpp"

#include <array>

#include "util/case_map.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint {
namespace {

struct StanceTag {
    std::string_view tag;
    LicenseStance stance;
};
constexpr std::array<StanceTag, 6> kStanceTags = {{
    {"oss", LicenseStance::open_source},
    {"opensource", LicenseStance::open_source},
    {"open-source", LicenseStance::open_source},
    {"proprietary", LicenseStance::closed_source},
    {"closedsource", LicenseStance::closed_source},
    {"closed-source", LicenseStance::closed_source},
}};

// In order of preference: "source_visibility" is tried at both levels of the page before
// "visibility" is tried at all.
constexpr std::array<std::string_view, 2> kVisibilityKeys = {"source_visibility", "visibility"};

// The key at the top level of the page, else inside its "page" object.
const Json* page_value(const Json& page, std::string_view key) {
    if (!page.is_object()) return nullptr;
    auto it = page.find(key);
    // A top-level key hides the nested one even when its value is null or no string;
    // source_visibility then moves on to the next key name.
    if (it != page.end()) return &*it;
    auto nested = page.find("page");
    if (nested == page.end() || !nested->is_object()) return nullptr;
    auto inner = nested->find(key);
    return inner == nested->end() ? nullptr : &*inner;
}

std::optional<std::string> source_visibility(const Json& page) {
    for (std::string_view key : kVisibilityKeys) {
        const Json* value = page_value(page, key);
        if (value && value->is_string()) return value->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

LicenseStance license_tag(const manifest::Manifest& manifest) {
    const Json& json = manifest.json;
    if (!json.is_object()) return LicenseStance::none;
    auto tags = json.find("tags");
    if (tags == json.end() || !tags->is_array()) return LicenseStance::none;
    bool open = false;
    bool closed = false;
    for (const Json& tag : *tags) {
        if (!tag.is_string()) continue;
        // Trimmed and lowered because the table holds lower-case words: " OSS " matches "oss". The
        // whole tag must match, so "oss-tools" does not.
        std::string word = utf8_lower(utf8_trim(tag.get_ref<const std::string&>()));
        for (const StanceTag& known : kStanceTags) {
            if (word != known.tag) continue;
            (known.stance == LicenseStance::open_source ? open : closed) = true;
        }
    }
    // Decided only after the loop, so the order of the tags in the manifest cannot change the
    // answer.
    if (closed) return LicenseStance::closed_source;
    return open ? LicenseStance::open_source : LicenseStance::none;
}

std::vector<Finding> license_visibility_finding(const manifest::Manifest& manifest, const Json& page) {
    LicenseStance stance = license_tag(manifest);
    if (stance == LicenseStance::none) return {};
    // An empty optional compares unequal to the text, so an unknown visibility gives false. The
    // comparison is exact: "Public" is not "public".
    bool public_source = source_visibility(page) == "public";
    if (stance == LicenseStance::closed_source) {
        if (!public_source) return {};
        return {{"LICENSE_VISIBILITY_MISMATCH: tagged \"closed-source\" but the source axis is PUBLIC (the repo is "
                 "world-browsable). Make the source private: `orik-wiki page visibility <ref> --hide-source`.",
                 Level::warning}};
    }
    if (public_source) return {};
    return {{"LICENSE_VISIBILITY_MISMATCH: tagged \"open-source\" but the source axis is private. Publish the source "
             "so it matches the tag: `orik-wiki page visibility <ref> --show-source`.",
             Level::warning}};
}

}  // namespace orik::core::lint
