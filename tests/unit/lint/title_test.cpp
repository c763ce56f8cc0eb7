#include <gtest/gtest.h>

#include "core/lint/title.hpp"

namespace orik::core::lint {
namespace {

TEST(HumanizeTitle, SplitsLowersAndSpellsFixedWords) {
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
        {"\xC3\xA9"
         "clair",
         "\xC3\x89"
         "clair"},
        {"\xC3\x9F"
         "x",
         "SSx"},
        {"a.b/c", "A.b/c"},
        {"tab\there", "Tab\there"},
        {"JSON-id-url", "Json Id Url"},
    };
    for (const auto& [slug, title] : cases) EXPECT_EQ(humanize_title(slug), title) << slug;
}

}  // namespace
}  // namespace orik::core::lint
