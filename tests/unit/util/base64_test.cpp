#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/base64.hpp"

namespace orik {
namespace {

TEST(Base64Strict, AcceptsOnlyCanonicalPaddedText) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AA==", std::string(1, '\0')},
        {"Zg", std::nullopt},          // padding missing
        {"Zg=", std::nullopt},         // length not a multiple of four
        {"Zh==", std::nullopt},        // bits beyond the data set
        {"Zm9=", std::nullopt},        // likewise with one pad
        {"Z===", std::nullopt},        // too much padding
        {"Zg==Zg==", std::nullopt},    // data after padding
        {"Z=g=", std::nullopt},        // padding inside a group
        {"Zm 9v", std::nullopt},       // white space
        {"Zm9v\n", std::nullopt},      // line break
        {"Zm-_", std::nullopt},        // URL-safe alphabet
        {"====", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(base64_decode_strict(c.text), c.bytes) << '"' << c.text << '"';
}

}  // namespace
}  // namespace orik
