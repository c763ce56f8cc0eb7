// Display titles from slugs, and the case mapping under them.
#include <gtest/gtest.h>

#include "core/lint/title.hpp"
#include "util/case_map.hpp"

namespace orik::core::lint {
namespace {

TEST(LintDisplayTitle, SlugTable) {
    // Runs of '-', '_' and spaces collapse to one space, while a tab starts a new word and is
    // kept. Only a word's first character is raised, so "ßtraße" grows to "SStraße".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"my-usb-tool", "My USB Tool"},
        {"kicad_lbr-viewer", "KiCad Library Viewer"},
        {"orik-3d_api", "Orik 3D API"},
        {"--usb__hub  ", "USB Hub"},
        {"", ""},
        {"-_ ", ""},
        {"MyTool", "Mytool"},
        {"v2-beta", "V2 Beta"},
        {"2fa", "2fa"},
        {"éclair", "Éclair"},
        {"ßtraße", "SStraße"},
        {"id-url-json-ios-sdk", "Id Url Json Ios Sdk"},
        {"a.b/c", "A.b/c"},
        {"a\tb c", "A\tb C"},
    };
    for (const auto& [slug, title] : cases) EXPECT_EQ(humanize_title(slug), title) << slug;
}

// One character may map to several: "İ" becomes 'i' plus the combining dot U+0307. The invalid
// byte 0xFF becomes U+FFFD instead of failing.
TEST(LintDisplayTitle, CaseMappingInTheRootLocale) {
    EXPECT_EQ(utf8_lower("LINUX"), "linux");
    EXPECT_EQ(utf8_upper("ß"), "SS");
    EXPECT_EQ(utf8_lower("İ"), "i\xCC\x87");
    EXPECT_EQ(utf8_lower("a\xff"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orik::core::lint
