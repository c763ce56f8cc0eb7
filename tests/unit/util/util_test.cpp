/*
 * Holds the error, JSON and UTF-8 helpers to exact results, working in memory alone. Tables of
 * inputs with expected outcomes drive several of the tests, and a label in the failure output
 * tells which row failed. The JSON tests also lean on the library's own parser as the reference,
 * both for what is read and for what is printed. Each test builds its own data, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

// The error thrown by the inner call passes through both contexts on its way out, and each puts
// its own text in front. The root cause stays the innermost message, without either prefix.
TEST(Error, ChainPrintsOutermostFirst) {
    try {
        with_context("writing .lock.json", [] { with_context("reading x", [] { bail("boom {}", 1); }); });
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), "writing .lock.json: reading x: boom 1");
        EXPECT_EQ(e.root_cause(), "boom 1");
    }
}

TEST(Json, NestingLimitCountsOnlyStructure) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string name;
        std::string text;
        bool too_deep;
    };
    // A row gives one answer for two functions: what the depth check calls too deep, the parser
    // must discard. The limit itself still passes. Two siblings of depth 100 inside one array open
    // 201 brackets but reach only depth 101, so the count must go down at each closing one.
    const std::vector<Case> cases = {
        {"atTheLimit", nested(MAX_JSON_DEPTH), false},
        {"oneBeyond", nested(MAX_JSON_DEPTH + 1), true},
        {"objectsCountToo", std::string(MAX_JSON_DEPTH + 1, '{'), true},
        {"bracketsInsideStrings", "[\"" + std::string(500, '[') + "\"]", false},
        {"escapedQuoteKeepsTheString", "[\"\\\"" + std::string(500, '{') + "\"]", false},
        {"closingResetsDepth", "[" + nested(100) + "," + nested(100) + "]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nests_too_deep(c.text), c.too_deep) << c.name;
        EXPECT_EQ(parse_or_discarded(c.text).is_discarded(), c.too_deep) << c.name;
    }
}

// The program's reader must give what the library's own parser gives, key
// order and repeated keys included, for small objects and for large ones
// that it files by hash.
TEST(Json, ParsesAsTheLibraryDoes) {
    // Keys run from k39 down to k0, so insertion order differs from sorted order. The tail then
    // repeats two of them: k7, first 32, becomes "again", and k0, first 39, becomes an object that
    // itself repeats a key.
    std::string large = "{";
    for (int i = 0; i < 40; ++i) large += fmt::format("\"k{}\":{},", 39 - i, i);
    large += R"("k7":"again","k0":{"k0":[1,{"x":null}],"k0":true},"z":-1})";
    const std::vector<std::string> texts = {
        R"({"b":1,"a":[true,false,null,-2,18446744073709551615,1.5e3,"s\u00e9"],"c":{}})",
        R"({"a":1,"b":2,"a":{"x":1}})",  // a repeated key keeps its first place, its last value
        large,
        "[]", "\"text\"", "42",
        "", "{", "[1,2", R"({"a":1,})", "{} trailing", "1e999", "nul",
    };
    for (const std::string& text : texts) {
        // With exceptions off, the library returns a discarded value for malformed text, which
        // lets good and bad inputs share one loop.
        Json expected = Json::parse(text, nullptr, false);
        Json got = parse_or_discarded(text);
        EXPECT_EQ(got.is_discarded(), expected.is_discarded()) << text;
        if (!expected.is_discarded()) {
            // Comparing the dumped text makes key order count as well as the values.
            EXPECT_EQ(dump_compact(got), dump_compact(expected)) << text;
        }
    }
}

// Printed JSON shows the C1 controls escaped, wherever the serializer's
// pieces of text happen to split them, and keeps every other character as
// it is; what it prints parses back to the same value.
TEST(Json, PrintedTextEscapesC1Controls) {
    // The characters take 2, 2 and 4 bytes in turn, over 100,000 bytes in all. The no-break space
    // starts with the same byte as the C1 controls, so that byte alone cannot decide what is
    // escaped.
    std::string mixed, escaped;
    for (int i = 0; i < 40000; ++i) {
        mixed += i % 3 == 0 ? "\xc2\x9b" : i % 3 == 1 ? "\xc2\xa0" : "\xc2\x85\xc3\xa9";
        escaped += i % 3 == 0 ? "\\u009b" : i % 3 == 1 ? "\xc2\xa0" : "\\u0085\xc3\xa9";
    }
    struct Case {
        Json value;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"c1\xc2\x80\xc2\x9f\xc2\xa0\x1b", "\"c1\\u0080\\u009f\xc2\xa0\\u001b\""},
        {Json{{"k\xc2\x9b", "\xc2\x9b"}}, "{\n  \"k\\u009b\": \"\\u009b\"\n}"},
        {mixed, "\"" + escaped + "\""},
    };
    for (const Case& c : cases) {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* stream = ::open_memstream(&text, &size);
        ASSERT_NE(stream, nullptr);
        write_pretty(stream, c.value);
        // Closing flushes the stream and settles the buffer's address and size, so it must come
        // before either is used. The buffer then belongs to the caller, who frees it.
        std::fclose(stream);
        std::string printed(text, size);
        std::free(text);
        EXPECT_EQ(printed, c.printed) << printed.substr(0, 80);
        EXPECT_EQ(Json::parse(printed), c.value);
    }
}

// A member is text only when the object holds it as a JSON string.
TEST(JsonRead, TextReadersTakeOnlyStringMembers) {
    const Json object = {{"s", "text"}, {"empty", ""}, {"n", 1}, {"null", nullptr}, {"o", {{"s", "inner"}}}};
    // An array holding the text "s" has no member of that name.
    const Json not_object = Json::array({"s"});
    struct Case {
        const Json* object;
        std::string key;
        const char* expected;  // null: absent
    };
    const std::vector<Case> cases = {
        {&object, "s", "text"},      {&object, "empty", ""},    {&object, "n", nullptr},
        {&object, "null", nullptr},  {&object, "o", nullptr},   {&object, "missing", nullptr},
        {&not_object, "s", nullptr}, {nullptr, "s", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string* in_place = read::text_ptr(c.object, c.key);
        std::optional<std::string> copy = read::text(c.object, c.key);
        if (!c.expected) {
            EXPECT_EQ(in_place, nullptr);
            EXPECT_EQ(copy, std::nullopt);
            // This reader takes a reference, so the row with a null object is left out here.
            if (c.object) {
                EXPECT_EQ(read::text_or(*c.object, c.key, "fallback"), "fallback");
            }
            continue;
        }
        ASSERT_NE(in_place, nullptr);
        EXPECT_EQ(*in_place, c.expected);
        EXPECT_EQ(in_place, &object.at(c.key).get_ref<const std::string&>()) << "read in place, not copied";
        EXPECT_EQ(copy, c.expected);
        EXPECT_EQ(read::text_or(*c.object, c.key, "fallback"), c.expected);
    }
}

TEST(Utf8, LossyReplacesInvalidSequences) {
    EXPECT_EQ(utf8_lossy("ok"), "ok");
    // The literal is split because a following b would be read as another hex digit of the escape.
    EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_TRUE(utf8_valid("h\xC3\xA9"));
    EXPECT_FALSE(utf8_valid("\xC3"));
    // The limit counts characters, not bytes: two of them keep three bytes here.
    EXPECT_EQ(utf8_truncate("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(dump_compact(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    };
    // The line separator and the zero-width space share their first two bytes, yet only the first
    // is trimmed, so whole characters must be judged. An invalid byte counts as text: it ends the
    // trimming and is kept.
    for (const Case& c : std::vector<Case>{{" \t\n\v\f\rx y\r\n", "x y"},
                                           {"\xC2\x85\xC2\xA0x\xE2\x80\xA8\xE3\x80\x80", "x"},
                                           {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
                                           {"\xff x \xff", "\xff x \xff"},
                                           {" \xff ", "\xff"},
                                           {" \t ", ""},
                                           {"", ""}})
        EXPECT_EQ(utf8_trim(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orik
