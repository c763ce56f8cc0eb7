/*
 * Checks the string helpers that take package references apart and encode them for URLs. Both
 * tests are table driven and share no state, so a row can be added or moved without affecting the
 * others.
 */
#include <gtest/gtest.h>

#include "commands/common.hpp"

namespace orik::commands::common {
namespace {

TEST(ReferenceHelpers, ParseSlugSpec) {
    struct Case { const char* in; const char* name; const char* version; };
    // The last @ starts the version, so a@b@c gives a@b and c. An @ in first position belongs to
    // the name, and an empty version, as in tool@, falls back to latest.
    for (const Case& c : std::vector<Case>{{"owner/tool", "owner/tool", "latest"},
                                           {"owner/tool@1.2.0", "owner/tool", "1.2.0"},
                                           {"owner/tool@beta", "owner/tool", "beta"},
                                           {"tool@", "tool", "latest"},
                                           {"@scope", "@scope", "latest"},
                                           {"@scope@2", "@scope", "2"},
                                           {"a@b@c", "a@b", "c"},
                                           {"", "", "latest"}}) {
        SlugSpec s = parse_slug_spec(c.in);
        EXPECT_EQ(s.name, c.name) << c.in;
        EXPECT_EQ(s.version, c.version) << c.in;
    }
}

TEST(ReferenceHelpers, SplitAndEncode) {
    // The first slash alone splits, so b/c stays whole. Without a slash the first part is nullopt,
    // which is not the same as the empty string that /x gives.
    EXPECT_EQ(split_ref("a/b/c"), (std::pair<std::optional<std::string>, std::string>{"a", "b/c"}));
    EXPECT_EQ(split_ref("tool"), (std::pair<std::optional<std::string>, std::string>{std::nullopt, "tool"}));
    EXPECT_EQ(split_ref("/x"), (std::pair<std::optional<std::string>, std::string>{"", "x"}));
    struct Case { const char* in; const char* out; };
    // The first slash stays as the separator and a later one becomes %2F. Escaping works on bytes,
    // so C3 A9 gives two escapes.
    for (const Case& c : std::vector<Case>{{"owner/tool", "owner/tool"},
                                           {"a/b/c", "a/b%2Fc"},
                                           {"my page", "my%20page"},
                                           {"owner/tool@1", "owner/tool%401"},
                                           {"Az09-._~", "Az09-._~"},
                                           {"\xC3\xA9", "%C3%A9"}}) {
        EXPECT_EQ(pkg_path_segment(c.in), c.out) << c.in;
    }
    // A nullopt value drops its parameter while an empty string keeps it as q=. The question mark
    // appears once some parameter is left.
    EXPECT_EQ(build_query({{"q", "a b"}, {"limit", std::nullopt}, {"sort", "recent"}}), "?q=a%20b&sort=recent");
    EXPECT_EQ(build_query({{"q", std::nullopt}}), "");
    EXPECT_EQ(build_query({}), "");
    EXPECT_EQ(build_query({{"q", ""}}), "?q=");
}

}  // namespace
}  // namespace orik::commands::common
