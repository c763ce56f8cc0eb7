// LICENSE_VISIBILITY_MISMATCH: an open-source tag without a licence file.
#include <array>

#include "core/lint/license.hpp"
#include "core/lint/rules/families.hpp"
#include "util/case_map.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint::rules {
namespace {

// Warns when the manifest's licence tag means open source but no name in the package's top
// directory looks like a licence file. The tag is checked first, so the directory is listed only
// for such packages, and the first matching name ends the rule without a finding.
constexpr std::array<std::string_view, 3> kLicenseNames = {"license", "licence", "copying"};
constexpr std::array<std::string_view, 2> kLicensePrefixes = {"license.", "licence."};

// Expects a name already in lower case. "license", "licence.txt" and "copying" match;
// "license-mit" does not.
bool license_file(const std::string& lower) {
    for (std::string_view name : kLicenseNames)
        if (lower == name) return true;
    for (std::string_view prefix : kLicensePrefixes)
        if (lower.starts_with(prefix)) return true;
    return false;
}

}  // namespace

void license_visibility(const Context& context, std::vector<Finding>& out) {
    if (license_tag(context.manifest()) != LicenseStance::open_source) return;
    for (const DirEntry& e : context.list_dir(""))
        if (license_file(utf8_lower(utf8_lossy(e.name)))) return;
    out.push_back({"LICENSE_VISIBILITY_MISMATCH: tagged \"open-source\" but there is no LICENSE file in the package. "
                   "Add a LICENSE so the terms are explicit, or drop the open-source tag.",
                   Level::warning});
}

}  // namespace orik::core::lint::rules
