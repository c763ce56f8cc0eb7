// Numbers typed on the command line: the whole text is the number, or it is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/number.hpp"

namespace orik {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

TEST(DecimalFloat, AcceptsDecimalFormsAndTheWords) {
    struct Case {
        const char* text;
        double value;
    };
    // Values out of range are accepted, not refused: 1e999 becomes infinity and 1e-999 becomes 0.
    // Leading zeros do not mean octal, so 007 is 7.
    const Case cases[] = {
        {"50", 50},       {"-50", -50},      {"+3", 3},          {"2.5", 2.5},     {"-0.25", -0.25},
        {"1.", 1},        {".5", 0.5},       {"1e3", 1000},      {"1E-2", 0.01},   {"-2.5e+1", -25},
        {"inf", INF},     {"-Infinity", -INF}, {"+INF", INF},    {"1e999", INF},   {"-1e999", -INF},
        {"1e-999", 0},    {"007", 7},
    };
    for (const Case& c : cases) {
        auto v = parse_decimal_float(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // NaN is unequal even to itself, so these can't stand in the table above, which compares with
    // EXPECT_EQ.
    for (const char* nan : {"nan", "NaN", "-nan"}) {
        auto v = parse_decimal_float(nan);
        ASSERT_TRUE(v) << nan;
        EXPECT_TRUE(std::isnan(*v)) << nan;
    }
}

TEST(DecimalFloat, RefusesEverythingElse) {
    // A valid start is not enough: "1.2.3", "5%" and "3 " all begin with a number and are refused
    // for what follows it.
    for (const char* text : {"", "-", "+", ".", "e5", "1e", "1e+", "0x10", "0x1p3", " 3", "3 ", "1_000", "ten",
                             "infinit", "nan(1)", "1.2.3", "--5", "+-5", "5%", "1,5"})
        EXPECT_FALSE(parse_decimal_float(text)) << '"' << text << '"';
}

TEST(DecimalI64, WholeNumbersWithinRangeOnly) {
    EXPECT_EQ(parse_decimal_i64("3"), 3);
    EXPECT_EQ(parse_decimal_i64("+3"), 3);
    EXPECT_EQ(parse_decimal_i64("-3"), -3);
    EXPECT_EQ(parse_decimal_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parse_decimal_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // 9223372036854775808 is one above the maximum, though the same digits with a minus are the
    // minimum. 3.0 and 1e3 are refused for their form, whole as their values are.
    for (const char* text : {"", "+", "-", "9223372036854775808", "3.0", "1e3", "0x10", " 3", "+-3", "3a"})
        EXPECT_FALSE(parse_decimal_i64(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace orik
