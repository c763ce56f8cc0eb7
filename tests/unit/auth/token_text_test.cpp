// How a token is shown and where a log-in link lands.
#include <gtest/gtest.h>

#include "commands/auth/auth.hpp"

namespace orik::commands::auth {
namespace {

TEST(Mask, ShowsAtMostFourBytesAtEachEndAndNeverHalfACharacter) {
    struct Case {
        std::string token;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"abc", "***"},
        {"12345678", "********"},
        {"123456789", "1234\u20266789"},
        {"abcdefghijklmnop", "abcd\u2026mnop"},
        // "é" (2 bytes) straddles the fourth byte: the head stops before it.
        {"abc\u00e9defghi", "abc\u2026fghi"},
        // "€" (3 bytes) straddles the fourth byte from the end: the tail starts after it.
        {"abcdefgh\u20acxy", "abcd\u2026xy"},
        // A four-byte character at either end is shown whole or not at all.
        {"\U0001F600middle\U0001F600", "\U0001F600\u2026\U0001F600"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u2026\u00e9\u00e9"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask(c.token), c.shown) << c.token;
}

TEST(NormalizeNext, KeepsOnlyTheSameOriginPath) {
    struct Case {
        std::string value;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"/orik/my-page", "/orik/my-page"},
        {"orik/my-page", "/orik/my-page"},
        {"", "/"},
        {"//a", "/a"},
        {"https://wiki.orik.dev", "/"},
        {"https://wiki.orik.dev/orik/p?tab=files#top", "/orik/p?tab=files#top"},
        {"http://evil.example//x", "/x"},
        // A URL inside the query is part of the path, not the link's own address.
        {"/p?ref=https://x/y", "/p?ref=https://x/y"},
        {"p#https://x/y", "/p#https://x/y"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_next(c.value), c.path) << c.value;
}

}  // namespace
}  // namespace orik::commands::auth
