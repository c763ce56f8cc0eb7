// Licence stance from tags, the licence-file rule, and the page comparison.
#include "core/lint/license.hpp"
#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

const std::string kNoLicenseFile =
    "LICENSE_VISIBILITY_MISMATCH: tagged \"open-source\" but there is no LICENSE file in the package. Add a LICENSE "
    "so the terms are explicit, or drop the open-source tag.";
const std::string kClosedButPublic =
    "LICENSE_VISIBILITY_MISMATCH: tagged \"closed-source\" but the source axis is PUBLIC (the repo is "
    "world-browsable). Make the source private: `orik-wiki page visibility <ref> --hide-source`.";
const std::string kOpenButPrivate =
    "LICENSE_VISIBILITY_MISMATCH: tagged \"open-source\" but the source axis is private. Publish the source so it "
    "matches the tag: `orik-wiki page visibility <ref> --show-source`.";

manifest::Manifest tagged(Json tags) { return {"package.json", {{"tags", tags}}}; }

TEST(LintLicense, Stance) {
    const std::vector<std::pair<Json, LicenseStance>> cases = {
        {{" Open-Source "}, LicenseStance::open_source},
        {{"oss", "proprietary"}, LicenseStance::closed_source},
        {{"MIT", 3}, LicenseStance::none},
        {"oss", LicenseStance::none},
        {Json::array(), LicenseStance::none},
        {{"ClosedSource"}, LicenseStance::closed_source},
    };
    for (const auto& [tags, stance] : cases) EXPECT_EQ(license_tag(tagged(tags)), stance) << tags.dump();
}

TEST(LintLicense, LicenseFileRule) {
    const Json open = {{"tags", {"oss"}}};
    expect_family("license_visibility", {
        {"LICENSE", {{"LICENSE", "x"}}, open, {}},
        {"Licence.txt", {{"Licence.txt", "x"}}, open, {}},
        {"COPYING", {{"COPYING", "x"}}, open, {}},
        {"license-mit.txt and COPYING.md", {{"license-mit.txt", "x"}, {"COPYING.md", "x"}}, open, {warning(kNoLicenseFile)}},
        {"closed-source never", {}, {{"tags", {"proprietary"}}}, {}},
        {"no stance", {}, Json::object(), {}},
    });
}

TEST(LintLicense, VisibilityFinding) {
    const manifest::Manifest open = tagged({"oss"});
    const manifest::Manifest closed = tagged({"proprietary"});
    const manifest::Manifest none = tagged({"MIT"});
    struct Case {
        std::string what;
        Json page;
        std::vector<Finding> open, closed;
    };
    const std::vector<Case> cases = {
        {"nested public", {{"page", {{"source_visibility", "public"}}}}, {}, {warning(kClosedButPublic)}},
        {"null falls through to visibility", {{"source_visibility", nullptr}, {"visibility", "public"}}, {},
         {warning(kClosedButPublic)}},
        {"top level wins over nested", {{"source_visibility", "private"}, {"page", {{"source_visibility", "public"}}}},
         {warning(kOpenButPrivate)}, {}},
        {"nothing said", Json::object(), {warning(kOpenButPrivate)}, {}},
        {"capital P", {{"visibility", "Public"}}, {warning(kOpenButPrivate)}, {}},
        {"not an object", Json::array(), {warning(kOpenButPrivate)}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(license_visibility_finding(open, c.page), c.open) << c.what;
        EXPECT_EQ(license_visibility_finding(closed, c.page), c.closed) << c.what;
        EXPECT_TRUE(license_visibility_finding(none, c.page).empty()) << c.what;
    }
}

}  // namespace
}  // namespace orik::core::lint::test
