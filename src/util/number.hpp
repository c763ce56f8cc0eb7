#pragma once
// Numbers typed by a person, read strictly: the whole text must be the number.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orik {

// A decimal floating-point text: optional sign, digits with an optional
// fraction (or a fraction alone), an optional exponent; or inf, infinity, nan
// in any letter case, optionally signed. Hex, blanks and trailing text are
// refused. An exponent too large for a double reads as an infinity.
std::optional<double> parse_decimal_float(std::string_view text);

// An optional "+" or "-" followed by decimal digits only, within the range of
// a signed 64-bit integer.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

}  // namespace orik
