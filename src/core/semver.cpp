/*
 * Reads version texts with one regular expression and builds ordering, range checks and bumps on
 * that parse. Callers hand in raw text, which is parsed again on each call, so nothing is shared
 * beyond the constant pattern and the rule table. Major, minor and patch must fit in 64 bits,
 * while numbers inside a pre-release stay digit text and are compared and incremented as strings.
 */
#include "core/semver.hpp"

#include <charconv>
#include <functional>
#include <map>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"

namespace orik::core::semver {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// from_chars stops quietly where the number ends, so the end check is what rejects trailing text.
// Empty or overflowing input gives nullopt.
template <class Int>
std::optional<Int> parse_decimal(std::string_view digits) {
    Int value{};
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// True for empty text, which cmp_prerelease relies on and advance_prerelease has to exclude.
bool all_ascii_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Yields at least one part, so back() needs no check, and keeps empty ones: "a..b" gives "a", "",
// "b". The parts are views into the caller's text.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    // char_traits<char> compares as unsigned char: plain byte order.
    int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// A run of ASCII digits without its leading zeros ("" for zero), so that
// numbers of any length order by length first, then digit by digit.
std::string_view significant_digits(std::string_view digits) {
    auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    a = significant_digits(a);
    b = significant_digits(b);
    // With leading zeros gone, more digits means a larger number: "010" against "9" is two digits
    // against one, so greater.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return compare_bytes(a, b);
}

// The decimal successor of a run of digits, of any length and without
// leading zeros: a pre-release number must never wrap round to a smaller one.
std::string decimal_successor(std::string_view digits) {
    std::string n(significant_digits(digits));
    // Turns trailing nines to zeros until a digit can be raised: "199" becomes "200". When none
    // can, the 1 put in front completes the number: "99" gives "100", and zero, which is empty
    // here, gives "1".
    for (auto it = n.rbegin(); it != n.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return n;
        }
        *it = '0';
    }
    return "1" + n;
}

// Advances the last identifier when it is a number, else appends ".0".
std::string advance_prerelease(std::string_view pre) {
    std::vector<std::string_view> ids = split_dots(pre);
    std::string last = "0";
    // "beta.9" becomes "beta.10" and "beta" becomes "beta.0"; "rc1" is not a number as a whole, so
    // it becomes "rc1.0".
    if (!ids.back().empty() && all_ascii_digits(ids.back())) {
        last = decimal_successor(ids.back());
        ids.pop_back();
    }
    std::string out;
    for (auto id : ids) {
        out.append(id);
        out.push_back('.');
    }
    return out + last;
}

}  // namespace

std::optional<ParsedVersion> parse(std::string_view text) {
    // Build metadata has no capture group, so its form is checked and the text is then lost.
    // Leading zeros match: "01.2.3" reads as 1.2.3.
    static const Regex pattern =
        compile_regex(R"(^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$)");
    std::string_view trimmed = utf8_trim(text);
    re2::StringPiece major, minor, patch, pre;
    if (!re2::RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), *pattern, &major, &minor, &patch,
                             &pre))
        return std::nullopt;
    auto ma = parse_decimal<std::uint64_t>(std::string_view(major.data(), major.size()));
    auto mi = parse_decimal<std::uint64_t>(std::string_view(minor.data(), minor.size()));
    auto pa = parse_decimal<std::uint64_t>(std::string_view(patch.data(), patch.size()));
    // The right shape is not enough: 18446744073709551616.0.0 matches the pattern but overflows,
    // so it is no version.
    if (!ma || !mi || !pa) return std::nullopt;
    ParsedVersion v{*ma, *mi, *pa, std::nullopt};
    if (!pre.empty()) v.pre = std::string(pre.data(), pre.size());
    return v;
}

std::strong_ordering cmp_prerelease(std::string_view a, std::string_view b) {
    std::vector<std::string_view> xs = split_dots(a), ys = split_dots(b);
    for (std::size_t i = 0;; ++i) {
        // When one list is the start of the other, the shorter ranks lower: "beta" comes before
        // "beta.1".
        if (i >= xs.size()) return i >= ys.size() ? std::strong_ordering::equal : std::strong_ordering::less;
        if (i >= ys.size()) return std::strong_ordering::greater;
        bool x_num = all_ascii_digits(xs[i]), y_num = all_ascii_digits(ys[i]);
        if (x_num && y_num) {
            // The empty identifier counts as 0.
            if (auto c = compare_numbers(xs[i], ys[i]); c != 0) return c;
        } else if (x_num != y_num) {
            return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = compare_bytes(xs[i], ys[i]); c != 0) {
            return c;
        }
    }
}

std::strong_ordering cmp(std::string_view a, std::string_view b) {
    auto x = parse(a), y = parse(b);
    // The fallback compares the texts as given, white space included; the path below ignores
    // surrounding space and build metadata, so "1.0.0+a" equals "1.0.0+b".
    if (!x || !y) return compare_bytes(a, b);
    if (auto c = x->major <=> y->major; c != 0) return c;
    if (auto c = x->minor <=> y->minor; c != 0) return c;
    if (auto c = x->patch <=> y->patch; c != 0) return c;
    if (!x->pre && !y->pre) return std::strong_ordering::equal;
    if (!y->pre) return std::strong_ordering::less;
    if (!x->pre) return std::strong_ordering::greater;
    return cmp_prerelease(*x->pre, *y->pre);
}

std::optional<bool> range_includes(std::string_view range, std::string_view version) {
    range = utf8_trim(range);
    // Answered before the version is read, so even text that is no version satisfies an open
    // range.
    if (range.empty() || range == "latest" || range == "*") return true;
    auto v = parse(version);
    if (!v) return std::nullopt;
    if (range.starts_with('~') || range.starts_with('^')) {
        std::string_view rest = range.substr(1);
        auto r = parse(rest);
        if (!r) return std::nullopt;
        // The lower bound uses the full ordering, so ^1.2.3 refuses 1.2.3-beta. Nothing below the
        // range gets past here, which is why the caret tests can use <= where they mean equal:
        // ^0.2.3 takes 0.2.9 but not 0.3.0.
        if (cmp(version, rest) == std::strong_ordering::less) return false;
        if (range.front() == '~') return v->major == r->major && v->minor == r->minor;
        // Below the exclusive bound (M+1).0.0, 0.(m+1).0 or 0.0.(p+1), stated
        // without computing the successor, which the largest number lacks.
        if (r->major != 0) return v->major <= r->major;
        if (r->minor != 0) return v->major == 0 && v->minor <= r->minor;
        return v->major == 0 && v->minor == 0 && v->patch <= r->patch;
    }
    // Without this check cmp would compare an unreadable range byte by byte, and the answer would
    // be a yes or no instead of absent.
    if (!parse(range)) return std::nullopt;
    return cmp(version, range) == std::strong_ordering::equal;
}

std::string bump(std::string_view current, std::string_view kind) {
    auto v = parse(current);
    if (!v) bail("current version '{}' is not valid semver", current);
    if (parse(kind)) return std::string(kind);

    using Next = std::function<std::uint64_t(std::uint64_t)>;
    using Rule = std::string (*)(const ParsedVersion&, const Next&);
    // The rules capture nothing, so one table serves all calls; the texts of the current call,
    // needed for the overflow message, reach them through next.
    static const std::map<std::string_view, Rule, std::less<>> kinds = {
        {"patch", [](const ParsedVersion& v, const Next& next) {
             return fmt::format("{}.{}.{}", v.major, v.minor, next(v.patch));
         }},
        {"minor", [](const ParsedVersion& v, const Next& next) {
             return fmt::format("{}.{}.0", v.major, next(v.minor));
         }},
        {"major", [](const ParsedVersion& v, const Next& next) {
             return fmt::format("{}.0.0", next(v.major));
         }},
        {"premajor", [](const ParsedVersion& v, const Next& next) {
             return fmt::format("{}.0.0-beta.0", next(v.major));
         }},
        {"preminor", [](const ParsedVersion& v, const Next& next) {
             return fmt::format("{}.{}.0-beta.0", v.major, next(v.minor));
         }},
        {"prepatch", [](const ParsedVersion& v, const Next& next) {
             return fmt::format("{}.{}.{}-beta.0", v.major, v.minor, next(v.patch));
         }},
        {"prerelease", [](const ParsedVersion& v, const Next& next) {
             // 1.2.3-beta.0 would sort before 1.2.3, so a release first moves to the next patch,
             // giving 1.2.4-beta.0; after that the pre-release part alone advances.
             if (!v.pre) return fmt::format("{}.{}.{}-beta.0", v.major, v.minor, next(v.patch));
             return fmt::format("{}.{}.{}-{}", v.major, v.minor, v.patch, advance_prerelease(*v.pre));
         }},
    };
    auto rule = kinds.find(kind);
    if (rule == kinds.end())
        bail("unknown version bump kind: '{}'. Use patch/minor/major/premajor/preminor/prepatch/prerelease or an "
             "explicit semver like 1.2.3.",
             kind);
    Next next = [&](std::uint64_t n) {
        // Adding 1 to the largest value would wrap to 0. The test covers just the number a rule
        // raises, so a huge major does not stop a patch bump.
        if (n == kMax) bail("cannot bump '{}' by {}: a version number cannot go past {}", current, kind, kMax);
        return n + 1;
    };
    return rule->second(*v, next);
}

}  // namespace orik::core::semver
