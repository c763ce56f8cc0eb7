// Splitting "/"-separated paths, the rule for a name below a directory, and
// the rule for a path that must stay below the directory it is relative to.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/path_parts.hpp"

namespace orik {
namespace {

using Parts = std::vector<std::string_view>;

Parts split(std::string_view path) {
    Parts out;
    for (std::string_view part : PathParts(path)) out.push_back(part);
    return out;
}

// Every part stands, empty ones too, so that a path joined again from its
// parts is the path split.
TEST(PathParts, EveryPartInOrder) {
    struct Case {
        std::string path;
        Parts parts;
    };
    const std::vector<Case> cases = {
        {"", {""}},
        {"a", {"a"}},
        {"a/b/c", {"a", "b", "c"}},
        {"a//b", {"a", "", "b"}},
        {"a/", {"a", ""}},
        {"/a", {"", "a"}},
        {"/", {"", ""}},
        {"./..", {".", ".."}},
        {std::string("a\0b/c", 5), {std::string_view("a\0b", 3), "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(split(c.path), c.parts);
    }
}

// Taking parts off the front one at a time ends with the last part, never
// with an empty one after it.
TEST(PathParts, NextPartTakesThePathApart) {
    std::string_view rest = "a//b/";
    Parts taken;
    while (!rest.empty()) taken.push_back(next_part(rest));
    EXPECT_EQ(taken, (Parts{"a", "", "b"}));
}

TEST(PartsBelow, OnlyAPathThatStaysBelowHasParts) {
    const std::string longest(255, 'n');
    struct Case {
        std::string path;
        Parts parts;          // when it stays below
        std::string refused;  // otherwise
    };
    const std::vector<Case> cases = {
        {"a/b.txt", {"a", "b.txt"}, ""},
        {"./a//./b/", {"a", "b"}, ""},
        {"..a/b..", {"..a", "b.."}, ""},
        {"~/x", {"~", "x"}, ""},
        {"win\\dir/..\\x", {"win\\dir", "..\\x"}, ""},
        {"/etc/passwd", {}, "it is absolute"},
        {"//x", {}, "it is absolute"},
        {"..", {}, "it has a \"..\" part"},
        {"a/../b", {}, "it has a \"..\" part"},
        {"a/..", {}, "it has a \"..\" part"},
        {"", {}, "it names no file"},
        {"./", {}, "it names no file"},
        {".//.", {}, "it names no file"},
        {std::string("a\0b", 3), {}, "it holds a NUL byte"},
        {std::string("/\0", 2), {}, "it holds a NUL byte"},
        {"a/" + longest, {"a", longest}, ""},
        {std::string(256, 'n') + "/b", {}, "it has a name of more than 255 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PartsBelow below = parts_below(c.path);
        EXPECT_EQ(below.parts, c.parts);
        EXPECT_EQ(below.refused, c.refused);
    }
    EXPECT_EQ(parts_below("./a//./b/").joined(), "a/b");
}

// What the rule refuses would name the directory itself, the one above it,
// more than one entry or a shorter name; every other byte is the name's own.
TEST(NameBelow, RefusesOnlyWhatIsNoOneEntry) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a.txt", true},
        {"bs\\x.txt", true},
        {"\\", true},
        {"..\\..", true},
        {"a\\", true},
        {"...", true},
        {".hidden", true},
        {"", false},
        {".", false},
        {"..", false},
        {"/", false},
        {"a/b", false},
        {"a/", false},
        {std::string("a\0b", 3), false},
        // What a file system takes, and a byte more.
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_name_below(c.name), c.accepted);
    }
}

// A name made from one the rule accepts, with a suffix, is one it accepts:
// its start is cut where the whole would not fit, never inside a character.
TEST(NameBelow, ANameWithASuffixIsCutToFit) {
    const std::string euro = "\u20ac";  // three bytes
    struct Case {
        std::string name;
        std::string made;
    };
    const std::vector<Case> cases = {
        {"tool.bin", "tool.bin.mismatch"},
        {std::string(246, 'n'), std::string(246, 'n') + ".mismatch"},
        {std::string(255, 'n'), std::string(246, 'n') + ".mismatch"},
        {std::string(244, 'n') + euro, std::string(244, 'n') + ".mismatch"},
        {std::string(243, 'n') + euro, std::string(243, 'n') + euro + ".mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_with_suffix(c.name, ".mismatch"), c.made);
        EXPECT_TRUE(is_name_below(name_with_suffix(c.name, ".mismatch")));
    }
}

// Each part of a path parts_below takes is a name the rule accepts, so a
// writer that judges the file's own name again never refuses a path that
// has been let through.
TEST(PartsBelow, EveryPartKeptIsANameBelow) {
    for (std::string_view path : {"bs\\x.txt", "win\\dir/c\\d.md", "./..\\..//\\", "a/.\\./b"}) {
        SCOPED_TRACE(path);
        PartsBelow below = parts_below(path);
        EXPECT_EQ(below.refused, "");
        for (std::string_view part : below.parts) EXPECT_TRUE(is_name_below(part)) << part;
    }
}

}  // namespace
}  // namespace orik
