/*
 * Parses whole strings as decimal numbers, giving nullopt for anything left over, white space
 * included. Both parsers take the sign off and check the characters themselves before calling
 * std::from_chars, which is independent of the locale but refuses a leading "+" and would accept a
 * valid prefix. They differ at the limits: the float parser also takes infinity and nan by name
 * and turns an out-of-range literal into a value, while the integer parser refuses one.
 */
#include "util/number.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace orik {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The word must be given in lower case, since only the text is folded, and only its ASCII letters.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// Digits, then an optional "." and digits, with at least one digit in all;
// then an optional exponent with at least one digit.
bool is_decimal_literal(std::string_view s) {
    // "5." and ".5" pass, while "." has no digit and fails. "1e" and "1e+" fail for want of
    // exponent digits.
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

std::optional<double> parse_decimal_float(std::string_view text) {
    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    double value = 0;
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(rest, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (is_decimal_literal(rest)) {
        // The check before this keeps out forms from_chars would take by itself, such as the
        // second minus of "--5" or "nan(1)".
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
        if (end != rest.data() + rest.size()) return std::nullopt;
        if (ec == std::errc::result_out_of_range) {
            // The literal is well formed, so only its exponent is out of
            // reach: a positive one overflows, a negative one underflows.
            auto e = rest.find_first_of("eE");
            bool tiny = e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] == '-';
            value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        } else if (ec != std::errc()) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // The sign goes on last, so "-inf" gives negative infinity and "-0" a negative zero.
    return negative ? -value : value;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    else if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // A second sign stops here: "+-5" leaves "-5", whose minus is not a digit.
    for (char c : digits)
        if (!is_digit(c)) return std::nullopt;
    // The minus goes back on before parsing rather than negating afterwards:
    // "-9223372036854775808" fits, but its digits alone would overflow. Reading text[0] is valid
    // because digits is not empty.
    std::string normalized = text[0] == '-' ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
    if (ec != std::errc() || end != normalized.data() + normalized.size()) return std::nullopt;
    return value;
}

}  // namespace orik
