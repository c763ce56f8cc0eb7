/*
 * Checks how ignore rules are read and applied, mostly through tables. One line of text becomes a
 * rule holding a regular expression and two flags, parse_rules does this for a whole text, and a
 * Matcher built from the resulting list decides whether a path is ignored. The last tests cover
 * where the rules of a package come from and which top-level names stay whatever the rules say.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "access/open_below.hpp"
#include "core/ignore.hpp"
#include "support/temp_dir.hpp"

namespace orik::core::ignore {
namespace {

TEST(IgnoreParseRule, Table) {
    struct Case {
        std::string line;
        std::optional<std::string> expression;  // absent: no rule
        // Both flags are compared only for lines that yield a rule, so the rows without one leave
        // them at their defaults.
        bool negate = false;
        bool dir_only = false;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"   \t", std::nullopt},
        {"#comment", std::nullopt},
        {"!", std::nullopt},
        {"/", std::nullopt},
        {"!/", std::nullopt},
        {"!//", std::nullopt},
        {" #x", "(^|/) #x($|/)"},
        {"  *.tmp", "(^|/)  [^/]*\\.tmp($|/)"},
        {"*.log\r", "(^|/)[^/]*\\.log($|/)"},
        {"*.log \xE3\x80\x80", "(^|/)[^/]*\\.log($|/)"},
        {"!keep.log", "(^|/)keep\\.log($|/)", true},
        {"build/", "(^|/)build($|/)", false, true},
        {"!cache/", "(^|/)cache($|/)", true, true},
        {"/dist", "^dist($|/)"},
        {"docs/*.md", "^docs/[^/]*\\.md($|/)"},
        {"a?c", "(^|/)a[^/]c($|/)"},
        {"logs/**", "^logs/.*($|/)"},
        {"**/build", "^(?:.*/)?build($|/)"},
        {"a/**/b", "^a/(?:.*/)?b($|/)"},
        {"**.bak", "(^|/).*\\.bak($|/)"},
        {"a+(b)[c]{d}|e^$\\", "(^|/)a\\+\\(b\\)\\[c\\]\\{d\\}\\|e\\^\\$\\\\($|/)"},
        {"caf\xC3\xA9", "(^|/)caf\xC3\xA9($|/)"},
    };
    for (const Case& c : cases) {
        auto rule = parse_rule(c.line);
        // Must be an ASSERT: the lines below dereference both optionals, and stopping here keeps
        // that from happening when only one of them is set.
        ASSERT_EQ(rule.has_value(), c.expression.has_value()) << '"' << c.line << '"';
        if (!rule) continue;
        EXPECT_EQ(rule->pattern->pattern(), *c.expression) << c.line;
        EXPECT_EQ(rule->negate, c.negate) << c.line;
        EXPECT_EQ(rule->dir_only, c.dir_only) << c.line;
    }
    // Of the five lines, the empty one and "#b" give no rule, which leaves "a", "!c" and "d/".
    EXPECT_EQ(parse_rules("a\n\n#b\n!c\r\nd/").size(), 3u);
}

TEST(IgnoreMatcher, Table) {
    // The caller says whether the path is a directory; none of these paths exist on disk.
    struct Probe {
        std::string path;
        bool is_dir;
        bool ignored;
    };
    struct Case {
        std::string rules;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases = {
        {"", {{"anything", false, false}, {"dir", true, false}}},
        {"*.log\n!keep.log",
         {{"a.log", false, true}, {"sub/b.log", false, true}, {"keep.log", false, false},
          {"sub/keep.log", false, false}, {"a.log.txt", false, false}}},
        {"build/",
         {{"build", true, true}, {"x/build", true, true}, {"build", false, false}, {"rebuild", true, false}}},
        {"/dist", {{"dist", true, true}, {"dist", false, true}, {"x/dist", true, false}}},
        {"docs/*.md", {{"docs/a.md", false, true}, {"x/docs/a.md", false, false}, {"docs/sub/a.md", false, false}}},
        {"README.md\nLICENSE\npackage.json\nreadme.*\n*",
         {{"README.md", false, false}, {"LICENSE", false, false}, {"package.json", false, false},
          {"Readme.Private.HTML", false, false}, {"sub/README.md", false, true}, {"other.txt", false, true},
          {"readme.txt", false, true}}},
        {"  *.tmp", {{"  a.tmp", false, true}, {"a.tmp", false, false}}},
        {"tmp", {{"tmp", false, true}, {"a/tmp", true, true}, {"tmp/x", false, true}, {"atmp", false, false}}},
        {"a?c", {{"abc", false, true}, {"a/c", false, false}}},
        // "**/" spans whole directories only.
        {"**/build",
         {{"build", true, true}, {"a/b/build", true, true}, {"rebuild", true, false}, {"a/rebuild", false, false}}},
        {"a/**/b", {{"a/b", false, true}, {"a/x/y/b", false, true}, {"a/xb", false, false}}},
        {"logs/**\n!logs/keep.txt", {{"logs/a", false, true}, {"logs/keep.txt", false, false}, {"logs", true, false}}},
        {"out/\n!out", {{"out", true, false}, {"out", false, false}}},
        {"!out\nout/", {{"out", true, true}, {"out", false, false}}},
    };
    for (const Case& c : cases) {
        // One matcher answers all probes of a case, so an answer must not depend on the ones
        // before it.
        Matcher matcher(parse_rules(c.rules));
        for (const Probe& p : c.probes)
            EXPECT_EQ(matcher.is_ignored(p.path, p.is_dir), p.ignored)
                << "rules [" << c.rules << "] path " << p.path << (p.is_dir ? "/" : "");
    }
}

TEST(IgnoreReadRules, GitignoreThenOrikignore) {
    test::TempDir dir;
    dir.write(".gitignore", "*.log\n");
    dir.write(".orikignore", "!keep.log\n");
    dir.write("sub/.orikignore", "*\n");  // only the root's files count
    // The temporary that owns the descriptor lives until the end of the full expression, so the
    // directory stays open throughout the call.
    auto rules = read_rules(open_dir(dir.path()).get());
    ASSERT_EQ(rules.size(), 2u);
    // The .gitignore rule has to come first: later rules win, which is what lets "!keep.log" in
    // .orikignore override "*.log".
    EXPECT_FALSE(rules[0].negate);
    EXPECT_TRUE(rules[1].negate);

    // The byte 0xff never occurs in UTF-8. It costs the whole file its rules, the well-formed
    // "*.log" line included, so the count is 1 and not 2.
    test::TempDir not_utf8;
    not_utf8.write(".gitignore", "*.log\n\xff\n");
    not_utf8.write(".orikignore", "x\n");
    EXPECT_EQ(read_rules(open_dir(not_utf8.path()).get()).size(), 1u);

    // A named pipe in the package is passed over, never waited on.
    test::TempDir piped;
    // Opening a pipe for reading normally blocks until a writer appears, and none does here. The
    // ASSERT matters because without a pipe the count below would be 1 as well.
    ASSERT_EQ(::mkfifo((piped / ".gitignore").c_str(), 0600), 0);
    piped.write(".orikignore", "x\n");
    EXPECT_EQ(read_rules(open_dir(piped.path()).get()).size(), 1u);
}

TEST(IgnoreAlwaysKept, TopLevelOnly) {
    // Case is ignored for the readme names, which may carry "public" or "private" before the md or
    // html ending.
    for (const char* path : {"package.json", "README.md", "LICENSE", "readme.md", "README.public.md",
                             "Readme.private.html", "readme.HTML"})
        EXPECT_TRUE(always_kept(path)) << path;
    // LICENSE, unlike the readme names, must match in exact case. Another middle word, another
    // ending or no ending at all also loses the protection.
    for (const char* path : {"sub/README.md", "page.json", "license", "README.txt", "README.md.bak",
                             "readme.draft.md", "README"})
        EXPECT_FALSE(always_kept(path)) << path;
}

}  // namespace
}  // namespace orik::core::ignore
