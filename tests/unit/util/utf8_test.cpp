// Code points and white-space splitting of UTF-8 text.
#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace orik {
namespace {

TEST(Utf8, CodePoints) {
    EXPECT_EQ(utf8_code_points(""), U"");
    EXPECT_EQ(utf8_code_points("ab"), U"ab");
    EXPECT_EQ(utf8_code_points("\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"), U"\u00E9\u2014\U0001F600");
    // Invalid sequences count as one replacement character each.
    EXPECT_EQ(utf8_code_points("a\xFF" "b\xC3"), U"a\uFFFDb\uFFFD");
}

TEST(Utf8, SplitsAtAnyRunOfWhiteSpace) {
    using Words = std::vector<std::string>;
    struct Case {
        std::string text;
        Words words;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {" \t\n ", {}},
        {"pkg list", {"pkg", "list"}},
        {"  pkg   list  ", {"pkg", "list"}},
        {"a\tb\nc\rd\ve\ff", {"a", "b", "c", "d", "e", "f"}},
        {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8" "d\xC2\x85" "e", {"a", "b", "c", "d", "e"}},
        // Quotes are ordinary characters; other non-ASCII characters stay in their word.
        {"--title \"a b\"", {"--title", "\"a", "b\""}},
        {"caf\xC3\xA9 \xE2\x80\x94x", {"caf\xC3\xA9", "\xE2\x80\x94x"}},
        // Zero-width space is not white space.
        {"a\xE2\x80\x8B" "b", {"a\xE2\x80\x8B" "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_split_whitespace(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace orik
