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

// A cut by bytes never splits a character of 2, 3 or 4 bytes; bytes that
// are no UTF-8 are cut where the count falls.
TEST(Utf8, TruncatingByBytesKeepsWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"a\xC3\xA9", 2, "a"},
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"a\xE2\x82\xAC", 2, "a"},
        {"a\xE2\x82\xAC", 3, "a"},
        {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
        {"a\xF0\x9F\x98\x80", 2, "a"},
        {"a\xF0\x9F\x98\x80", 4, "a"},
        {"a\xF0\x9F\x98\x80" "b", 5, "a\xF0\x9F\x98\x80"},
        {"\xC3\xA9", 1, ""},
        {"a\x80\x80\x80\x80\x80", 5, "a\x80"},  // never more than three bytes back
        {"a\xFF\xFE", 2, "a\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.max_bytes));
        EXPECT_EQ(utf8_truncate_bytes(c.text, c.max_bytes), c.kept);
    }
}

}  // namespace
}  // namespace orik
