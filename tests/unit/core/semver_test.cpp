/*
 * Pins down version parsing, ordering, range matching and bumping, with one table per function and
 * a separate table for bumps that must fail. Many rows sit at the edge of the 64-bit range, where
 * arithmetic could wrap. `parse` sets what counts as a version, and the later tables show what the
 * other functions do with text that it refuses: comparison falls back to bytes, a range check
 * gives no answer, and a bump throws.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/semver.hpp"
#include "support/expect_error.hpp"
#include "util/error.hpp"

namespace orik::core::semver {
namespace {

// Turns an ordering into a word, so that a failed row prints "less" or "greater" instead of raw
// bytes.
std::string show(std::strong_ordering o) {
    return o == std::strong_ordering::less ? "less" : o == std::strong_ordering::greater ? "greater" : "equal";
}

// Surrounding Unicode whitespace is dropped and leading zeros are accepted, so "01.002.3" is
// 1.2.3. Build metadata is checked for form but not kept: "1.2.3+" is refused and "1.2.3+build.5"
// leaves `pre` empty. Empty identifiers inside a pre-release pass, as in "a..b", but a wholly
// empty one does not.
TEST(SemverParse, Table) {
    struct Case {
        std::string text;
        bool valid;
        // The defaults let rows for refused text stop after `valid`; the number fields are not
        // looked at for them.
        std::uint64_t major = 0, minor = 0, patch = 0;
        std::optional<std::string> pre = std::nullopt;
    };
    const std::vector<Case> cases = {
        {" 1.2.3 ", true, 1, 2, 3},
        {"\t1.2.3\n\r\v\f", true, 1, 2, 3},
        {"\xE3\x80\x80" "1.2.3\xC2\xA0", true, 1, 2, 3},  // ideographic and no-break spaces
        {"01.002.3", true, 1, 2, 3},
        {"1.2.3+build.5", true, 1, 2, 3},
        {"1.2.3-beta+exp", true, 1, 2, 3, "beta"},
        {"1.0.0-a..b", true, 1, 0, 0, "a..b"},
        {"1.0.0-beta.", true, 1, 0, 0, "beta."},
        {"1.0.0-007", true, 1, 0, 0, "007"},
        {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0},
        {"v1.2.3", false},
        {"=1.2.3", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1.2.3-", false},
        {"1.2.3+", false},
        {"1.2.3-be_ta", false},
        {"1.2.3 4", false},
        {"", false},
        {"18446744073709551616.0.0", false},
        {"1.\xD9\xA3.0", false},  // an Arabic-Indic digit is not a digit here
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        // Fatal on purpose: past this line `v` is known to agree with the row, and the accesses
        // below need a value.
        ASSERT_EQ(v.has_value(), c.valid) << c.text;
        if (!v) continue;
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->pre, c.pre) << c.text;
    }
}

// If both texts are versions they are ordered by number and pre-release; otherwise the raw bytes
// decide. So 18446744073709551616.0.0, one past the 64-bit range, is compared as text with
// "1.0.0": the first bytes match, then '8' is above '.', which gives "greater".
TEST(SemverCmp, Table) {
    struct Case {
        std::string a, b, expected;
    };
    // Numeric identifiers rank below those with letters and are compared by value at any length:
    // leading zeros do not count, so 000100000000000000000000 equals 100000000000000000000. A
    // longer list of identifiers wins when the shorter one is its prefix.
    const std::vector<Case> cases = {
        {"1.10.0", "1.9.0", "greater"},
        {"2.0.0", "10.0.0", "less"},
        {"1.0.0-alpha", "1.0.0", "less"},
        {"1.0.0", "1.0.0-alpha", "greater"},
        {"1.0.0-alpha.1", "1.0.0-alpha", "greater"},
        {"1.0.0-2", "1.0.0-10", "less"},
        {"1.0.0-10", "1.0.0-beta", "less"},
        {"1.0.0-01", "1.0.0-1", "equal"},
        {"1.0.0-alpha", "1.0.0-beta", "less"},
        {"1.0.0-rc..1", "1.0.0-rc.0.1", "equal"},    // the empty identifier counts as 0
        // Numeric identifiers are numbers whatever their length.
        {"1.0.0-99999999999999999999", "1.0.0-0", "greater"},
        {"1.0.0-beta.9223372036854775808", "1.0.0-beta.9223372036854775807", "greater"},
        {"1.0.0-beta.100000000000000000000", "1.0.0-beta.99999999999999999999", "greater"},
        {"1.0.0-beta.000100000000000000000000", "1.0.0-beta.100000000000000000000", "equal"},
        {"1.2.3+build.5", "1.2.3", "equal"},
        {" 1.2.3", "1.2.3 ", "equal"},
        {"abc", "1.0.0", "greater"},
        {"18446744073709551616.0.0", "1.0.0", "greater"},
        {"1.0", "1.0.0", "less"},  // not both versions: bytes, the prefix is less
        {"latest", "latest", "equal"},
        {"\xC3\xA9", "z", "greater"},  // bytes compare unsigned
    };
    for (const Case& c : cases) EXPECT_EQ(show(cmp(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
}

// Calls the pre-release comparison directly, with input that `cmp` would not pass on, such as the
// empty string. That reads as one empty identifier worth 0, hence equal to "0".
TEST(SemverCmpPrerelease, Table) {
    struct Case {
        std::string a, b, expected;
    };
    const std::vector<Case> cases = {
        {"", "", "equal"},        {"", "0", "equal"},       {"a", "a.b", "less"},
        {"a.1", "a", "greater"},  {"1", "a", "less"},       {"b", "a", "greater"},
        {"ab", "a", "greater"},   {"9", "10", "less"},      {"rc.1", "rc.01", "equal"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(cmp_prerelease(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
}

// The answer has three values. nullopt means that the range syntax or the version was not
// understood, which a caller must keep apart from a plain "no".
TEST(SemverRange, Table) {
    struct Case {
        std::string range;
        std::string version;
        std::optional<bool> expected;
    };
    const std::optional<bool> yes = true, no = false, undecidable = std::nullopt;
    // "~1.2.3" runs from 1.2.3 up to, but not including, 1.3.0. The caret holds the leftmost
    // non-zero number: ^0.2.3 ends before 0.3.0, and ^0.0.3 takes 0.0.3 alone. A pre-release of
    // the lower bound is too low, while 1.2.4-rc.1 lies inside ~1.2.3. 2.0.0-beta is outside
    // ^1.2.3 although it ranks below 2.0.0, so comparing with 2.0.0 by precedence would be wrong.
    // The empty range and "*" accept even text that is no version.
    const std::vector<Case> cases = {
        {"", "not a version", yes},
        {"  latest ", "1.0.0", yes},
        {"*", "garbage", yes},
        {"~1.2.3", "1.2.3", yes},
        {"~1.2.3", "1.2.9", yes},
        {"~1.2.3", "1.2.4-rc.1", yes},
        {"~1.2.3", "1.3.0", no},
        {"~1.2.3", "1.2.3-beta", no},
        {"~ 1.2.3 ", "1.2.5", yes},
        {"^1.2.3", "1.2.3", yes},
        {"^1.2.3", "1.9.0-rc.1", yes},
        {"^1.2.3", "2.0.0-beta", no},
        {"^1.2.3", "2.0.0", no},
        {"^1.2.3", "1.2.2", no},
        {"^0.2.3", "0.2.9", yes},
        {"^0.2.3", "0.3.0", no},
        {"^0.0.3", "0.0.3", yes},
        {"^0.0.3", "0.0.3+build.1", yes},
        {"^0.0.3", "0.0.4", no},
        {"^0.0.3", "0.0.3-rc", no},
        {"1.2.3", "1.2.3+anything", yes},
        {"1.2.3", "1.2.4", no},
        // The largest numbers have no successor; the bound still holds without wrapping.
        {"^18446744073709551615.0.0", "18446744073709551615.7.1", yes},
        {"^18446744073709551615.0.0", "0.0.1", no},
        {"^0.18446744073709551615.0", "0.18446744073709551615.3", yes},
        {"^0.18446744073709551615.0", "1.0.0", no},
        {"^0.0.18446744073709551615", "0.0.18446744073709551615", yes},
        {"^0.0.18446744073709551615", "0.1.0", no},
        {">=1.0.0", "1.0.0", undecidable},
        {"1.x", "1.0.0", undecidable},
        {"1.0.0 || 2.0.0", "1.0.0", undecidable},
        {"1.0.0 - 2.0.0", "1.0.0", undecidable},
        {"v1.0.0", "1.0.0", undecidable},
        {"~abc", "1.0.0", undecidable},
        {"^1.0.0", "garbage", undecidable},
        {"1.0.0", "garbage", undecidable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(range_includes(c.range, c.version), c.expected) << c.range << " / " << c.version;
}

// `kind` is either a keyword or an explicit version, which comes back unchanged, spaces and
// metadata included, and may be lower than the current one.
TEST(SemverBump, Table) {
    struct Case {
        std::string current, kind, expected;
    };
    // "prerelease" on a release raises the patch and starts at beta.0. On a pre-release it raises
    // a numeric last identifier, or appends ".0" when the last one is not numeric: "rc" becomes
    // "rc.0" and "beta." becomes "beta..0". The identifier may outgrow 64 bits, unlike the three
    // main numbers, and loses its leading zeros: 0099 becomes 100.
    const std::vector<Case> cases = {
        {"1.2.3", "patch", "1.2.4"},
        {"1.2.3", "minor", "1.3.0"},
        {"1.2.3", "major", "2.0.0"},
        {"1.2.3", "premajor", "2.0.0-beta.0"},
        {"1.2.3", "preminor", "1.3.0-beta.0"},
        {"1.2.3", "prepatch", "1.2.4-beta.0"},
        {"1.2.3", "prerelease", "1.2.4-beta.0"},
        {"1.2.3-beta.0", "patch", "1.2.4"},
        {"1.2.3-beta.0", "major", "2.0.0"},
        {"1.2.4-beta.0", "prerelease", "1.2.4-beta.1"},
        {"1.2.3-rc", "prerelease", "1.2.3-rc.0"},
        {"1.2.3-7", "prerelease", "1.2.3-8"},
        {"1.2.3-beta.007", "prerelease", "1.2.3-beta.8"},
        {"1.2.3-beta.", "prerelease", "1.2.3-beta..0"},
        {"1.2.3-beta.99999999999999999999", "prerelease", "1.2.3-beta.100000000000000000000"},
        {"1.2.3-beta.9223372036854775807", "prerelease", "1.2.3-beta.9223372036854775808"},
        {"1.0.0-rc.18446744073709551615", "prerelease", "1.0.0-rc.18446744073709551616"},
        {"1.2.3-beta.0099", "prerelease", "1.2.3-beta.100"},
        {"1.2.3-beta.000", "prerelease", "1.2.3-beta.1"},
        {"1.2.3-beta.18446744073709551614", "prerelease", "1.2.3-beta.18446744073709551615"},
        {"1.2.3+build", "patch", "1.2.4"},
        {"01.02.03", "patch", "1.2.4"},
        {"1.2.3", "0.1.0", "0.1.0"},
        {"1.2.3", " 2.0.0+meta", " 2.0.0+meta"},
        {"18446744073709551615.0.0", "minor", "18446744073709551615.1.0"},
        {"18446744073709551615.0.0", "9.9.9", "9.9.9"},
    };
    for (const Case& c : cases) {
        // An unexpected `Error` is recorded against its row, and the remaining rows still run.
        try {
            EXPECT_EQ(bump(c.current, c.kind), c.expected) << c.current << " " << c.kind;
        } catch (const Error& e) {
            ADD_FAILURE() << c.current << " " << c.kind << ": " << e.text();
        }
    }
}

// The current version is checked first, so "latest" with the kind "bogus" complains about the
// version and not about the kind.
TEST(SemverBump, Failures) {
    struct Case {
        std::string current, kind, message;
    };
    // Begins with the quote that closes the rejected kind, which is why the rows can join it
    // straight on to the text.
    const std::string unknown =
        "'. Use patch/minor/major/premajor/preminor/prepatch/prerelease or an explicit semver like 1.2.3.";
    // Overflow matters just for the number being raised: 0.0.18446744073709551615 fails on
    // "prerelease" because leaving a release raises the patch, whereas the table above bumps the
    // minor of a version whose major is already at the maximum.
    const std::vector<Case> cases = {
        {"1.2.3", "Patch", "unknown version bump kind: 'Patch" + unknown},
        {"1.2.3", "", "unknown version bump kind: '" + unknown},
        {"latest", "patch", "current version 'latest' is not valid semver"},
        {"latest", "1.0.0", "current version 'latest' is not valid semver"},
        {"latest", "bogus", "current version 'latest' is not valid semver"},
        // Never wraps round to a smaller version.
        {"1.2.18446744073709551615", "patch",
         "cannot bump '1.2.18446744073709551615' by patch: a version number cannot go past 18446744073709551615"},
        {"1.18446744073709551615.0", "preminor",
         "cannot bump '1.18446744073709551615.0' by preminor: a version number cannot go past "
         "18446744073709551615"},
        {"18446744073709551615.0.0", "major",
         "cannot bump '18446744073709551615.0.0' by major: a version number cannot go past 18446744073709551615"},
        {"18446744073709551615.0.0", "premajor",
         "cannot bump '18446744073709551615.0.0' by premajor: a version number cannot go past "
         "18446744073709551615"},
        {"0.0.18446744073709551615", "prerelease",
         "cannot bump '0.0.18446744073709551615' by prerelease: a version number cannot go past "
         "18446744073709551615"},
    };
    for (const Case& c : cases) {
        expect_error([&] { bump(c.current, c.kind); }, c.message);
    }
}

}  // namespace
}  // namespace orik::core::semver
