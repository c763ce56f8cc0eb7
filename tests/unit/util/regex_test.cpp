// Every match of a pattern in a text.
#include <gtest/gtest.h>

#include "util/regex.hpp"

namespace orik {
namespace {

TEST(Regex, FindAll) {
    struct Case {
        std::string pattern;
        std::string text;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"k=(\\d+)", "k=1 k=22 k=", {"1", "22"}},
        {"x", "", {}},
        // The text before a match still counts: neither anchor holds in the middle of a line or a word.
        {"(?m)^import (\\w+)", "import a import b\nimport c", {"a", "c"}},
        {"\\bab", "abab ab", {"ab", "ab"}},
        // An empty match moves the search on instead of finding itself again.
        {"a*", "baa", {"", "aa", ""}},
        {"(a)?b", "bab", {"", "a"}},
    };
    for (const Case& c : cases) {
        Regex re = compile_regex(c.pattern);
        ASSERT_TRUE(re) << c.pattern;
        std::vector<std::string> found;
        for (std::string_view match : regex_find_all(*re, c.text)) found.emplace_back(match);
        EXPECT_EQ(found, c.found) << c.pattern << " in " << c.text;
    }
}

}  // namespace
}  // namespace orik
