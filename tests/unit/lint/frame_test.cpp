// The lint frame: the family loop, the type conditions, hero softening, the
// message filler and the file readers that every family goes through.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "core/lint/frame.hpp"
#include "support/temp_dir.hpp"

namespace orik::core::lint {
namespace {

namespace fs = std::filesystem;
using manifest::Manifest;

Manifest manifest_of(Json json) { return Manifest{"package.json", std::move(json)}; }

void first(const Context&, std::vector<Finding>& out) { out.push_back({"first", Level::error}); }
void second(const Context&, std::vector<Finding>& out) {
    out.push_back({"second a", Level::warning});
    out.push_back({"second b", Level::error});
}
// Adds a finding before it throws, so the test can tell whether findings made before a failure are
// kept.
void throws_midway(const Context&, std::vector<Finding>& out) {
    out.push_back({"before the throw", Level::warning});
    throw std::runtime_error("family fault");
}
void only_apps(const Context&, std::vector<Finding>& out) { out.push_back({"app only", Level::warning}); }
// Comes after the throwing family, so its finding proves that the loop went on. It also shows what
// type() returns: an empty string when the manifest's type is the number 3.
void last(const Context& c, std::vector<Finding>& out) { out.push_back({"type=" + c.type(), Level::error}); }

// Each row holds the order, the id, the type condition and the function to run.
constexpr Family kTable[] = {
    {1, "first", Applies::all, first},
    {2, "second", Applies::all, second},
    {3, "throws", Applies::all, throws_midway},
    {4, "apps", Applies::app, only_apps},
    {5, "last", Applies::all, last},
};

// The exception must not reach the caller, and the findings gathered before it must stay in place.
// For type "app" that makes six findings; for "App" the apps family is skipped and five are left.
TEST(LintFrame, RunsFamiliesInTableOrderAndSurvivesAThrow) {
    test::TempDir dir;
    struct Case {
        Json manifest;
        std::vector<Finding> expected;
    };
    const std::vector<Case> cases = {
        {{{"type", "app"}},
         {{"first", Level::error},
          {"second a", Level::warning},
          {"second b", Level::error},
          {"before the throw", Level::warning},
          {"app only", Level::warning},
          {"type=app", Level::error}}},
        // Types compare exactly; a type that is not a string matches none.
        {{{"type", "App"}},
         {{"first", Level::error},
          {"second a", Level::warning},
          {"second b", Level::error},
          {"before the throw", Level::warning},
          {"type=App", Level::error}}},
        {{{"type", 3}},
         {{"first", Level::error},
          {"second a", Level::warning},
          {"second b", Level::error},
          {"before the throw", Level::warning},
          {"type=", Level::error}}},
    };
    for (const Case& c : cases) {
        Manifest m = manifest_of(c.manifest);
        Context context(dir.path(), m);
        EXPECT_EQ(run_families(context, kTable), c.expected) << c.manifest.dump();
    }
}

TEST(LintFrame, TypeConditions) {
    struct Case {
        Applies applies;
        std::vector<std::string> match, miss;
    };
    // The negative conditions let an empty type through, while app and app_or_skill refuse it. A
    // manifest without a usable type is therefore still checked by families with a negative
    // condition.
    const std::vector<Case> cases = {
        {Applies::all, {"app", "", "anything"}, {}},
        {Applies::app, {"app"}, {"skill", "App", ""}},
        {Applies::skill, {"skill"}, {"app", "skills"}},
        {Applies::component, {"component"}, {"app"}},
        {Applies::app_or_skill, {"app", "skill"}, {"component", "bootstrap", ""}},
        {Applies::not_bootstrap, {"app", "component", ""}, {"bootstrap"}},
        {Applies::not_component, {"app", "bootstrap", ""}, {"component"}},
        {Applies::not_component_or_bootstrap, {"app", "skill", ""}, {"component", "bootstrap"}},
    };
    for (const Case& c : cases) {
        for (const std::string& t : c.match) EXPECT_TRUE(applies_to(c.applies, t)) << t;
        for (const std::string& t : c.miss) EXPECT_FALSE(applies_to(c.applies, t)) << t;
    }
}

// The order numbers start at 1 and have no gaps: index 0 holds 1 and index 29 holds 30. Adding or
// removing a family means changing the count here and renumbering the rows after it.
TEST(LintFrame, TheRealTableRunsThirtyFamiliesInOrder) {
    auto table = families();
    ASSERT_EQ(table.size(), 30u);
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].order, static_cast<int>(i) + 1);
}

TEST(LintFrame, MissingDirectoryNeverFails) {
    Manifest m = manifest_of({{"type", "app"}});
    // Checks only that nothing is thrown; the findings themselves are not compared.
    EXPECT_NO_THROW(run_pre_publish("/nonexistent/package/dir", m));
}

TEST(LintSoften, Table) {
    const std::string softened =
        "hero is not satisfiable from this directory, but the page already serves its hero (docs/hero.png), so "
        "the server accepts this republish. The local declaration is stale: point hero.path at what the page "
        "serves, or ship the file. A NEW page would hard-fail here.";
    // Two of these are errors to soften: "No hero. Declare one" and "hero.headline is too short".
    // They become one warning at the place of the first, so six findings turn into five. The error
    // "hero " lacks the dot and stays an error, and findings that are already warnings keep their
    // text.
    const std::vector<Finding> findings = {
        {"README.md is missing", Level::error},
        {"No hero. Declare one", Level::error},
        {"hero is a warning already", Level::warning},
        {"hero.headline is too short", Level::error},
        {"hero ", Level::error},
        {"hero.", Level::warning},
    };
    struct Case {
        std::string name;
        Json page;
        std::vector<Finding> expected;
    };
    // The page's path is looked up under "page" first and then at the top level. Where no string
    // is found, the findings must come back unchanged.
    const std::vector<Case> cases = {
        {"nested hero_path",
         {{"page", {{"hero_path", "docs/hero.png"}}}},
         {{"README.md is missing", Level::error},
          {softened, Level::warning},
          {"hero is a warning already", Level::warning},
          {"hero ", Level::error},
          {"hero.", Level::warning}}},
        {"top-level hero_path",
         {{"hero_path", "docs/hero.png"}},
         {{"README.md is missing", Level::error},
          {softened, Level::warning},
          {"hero is a warning already", Level::warning},
          {"hero ", Level::error},
          {"hero.", Level::warning}}},
        // A nested value that is not a string ends the search: no fallback to the top level.
        {"nested null", {{"page", {{"hero_path", nullptr}}}, {"hero_path", "x.png"}}, findings},
        {"no hero_path", {{"page", Json::object()}}, findings},
        {"number", {{"hero_path", 3}}, findings},
        {"not an object", Json::array({1}), findings},
    };
    for (const Case& c : cases) {
        // The function edits the list in place, so each case works on its own copy.
        std::vector<Finding> got = findings;
        soften_hero_findings_for_existing_page(got, c.page);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    std::vector<Finding> empty_hero = {{"No hero.", Level::error}};
    // An empty path is still a string and counts as a hero being served, so the message shows
    // empty parentheses.
    soften_hero_findings_for_existing_page(empty_hero, {{"hero_path", ""}});
    EXPECT_TRUE(is_warning(empty_hero.at(0).level));
    EXPECT_NE(empty_hero.at(0).message.find("serves its hero ()"), std::string::npos);
}

TEST(LintFill, Table) {
    struct Case {
        std::string text;
        std::vector<std::string> args;
        std::string expected;
    };
    // "{}" takes the next argument by a counter that "{0}" or "{1}" does not move: in "mixed {}
    // {1} {}" the last "{}" is the second plain one and gives b again. A placeholder without an
    // argument stays in the text, as does any other brace. There is no escape by doubling, so
    // "{{}}" with a becomes "{a}".
    const std::vector<Case> cases = {
        {"{} and {}", {"a", "b"}, "a and b"},
        {"{1} before {0}", {"a", "b"}, "b before a"},
        {"{0}: {2} ({0})", {"x", "y", "z"}, "x: z (x)"},
        {"mixed {} {1} {}", {"a", "b"}, "mixed a b b"},
        {"({ headline, subhead, screenshot }) {}", {"x"}, "({ headline, subhead, screenshot }) x"},
        {"hero: { \"path\": {} }", {"p"}, "hero: { \"path\": p }"},
        {"missing {} {} {5}", {"a"}, "missing a {} {5}"},
        {"{{}}", {"a"}, "{a}"},
        {"{", {}, "{"},
        {"}{", {"a"}, "}{"},
        {"{x}", {"a"}, "{x}"},
    };
    for (const Case& c : cases) EXPECT_EQ(fill(c.text, c.args), c.expected) << c.text;
}

// Each test gets a new fixture and with it an empty directory. Members are initialized in the
// order of declaration, so context has to come after dir and m, which its constructor takes.
class LintReaders : public ::testing::Test {
protected:
    test::TempDir dir;
    Manifest m = manifest_of(Json::object());
    Context context{dir.path(), m};
};

TEST_F(LintReaders, OnlyRegularFilesWithinTheirCap) {
    dir.write("a.txt", "0123456789");
    dir.write("sub/b.txt", "b");
    // Opening a fifo for reading normally blocks until a writer appears, and there is none here,
    // so a reader that did so would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // This device never reaches an end, so reading it until the end would not finish.
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    fs::create_symlink("fifo", dir.path() / "to-fifo");
    fs::create_symlink("a.txt", dir.path() / "to-a");
    fs::create_symlink("missing", dir.path() / "dangling");

    EXPECT_EQ(context.read_text("a.txt", 10), "0123456789");
    // The cap is inclusive: ten bytes pass with a cap of 10. With 9 the whole read is refused; the
    // text is not cut short.
    EXPECT_EQ(context.read_text("a.txt", 9), std::nullopt);
    EXPECT_EQ(context.read_text("to-a"), "0123456789");
    EXPECT_EQ(context.read_text("sub/b.txt"), "b");
    for (const char* unreadable : {"fifo", "to-fifo", "zero", "dangling", "sub", "nothing"}) {
        EXPECT_EQ(context.read_text(unreadable), std::nullopt) << unreadable;
        EXPECT_EQ(context.read_head(unreadable, 4), std::nullopt) << unreadable;
    }
    // Unlike read_text, read_head cuts a longer file at the limit, and returns a shorter one
    // whole.
    EXPECT_EQ(context.read_head("a.txt", 4), "0123");
    EXPECT_EQ(context.read_head("a.txt", 100), "0123456789");
}

TEST_F(LintReaders, AFileOverTheCeilingIsUnreadableWhateverTheCap) {
    fs::path big = dir.path() / "big";
    {
        std::FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // Growing the file this way fills it with zero bytes without writing them one by one.
    fs::resize_file(big, kRegularFileCeiling + 1);
    // The largest possible cap still does not lift the ceiling.
    EXPECT_EQ(context.read_text("big", ~std::uint64_t{0}), std::nullopt);
    // The ceiling does not apply to read_head, which returns the 8 bytes asked for even from this
    // file.
    EXPECT_EQ(context.read_head("big", 8)->size(), 8u);
    fs::resize_file(big, kRegularFileCeiling);
    // A file of exactly the ceiling is readable, and the default cap must not be lower than that.
    EXPECT_EQ(context.read_text("big")->size(), kRegularFileCeiling);
}

TEST_F(LintReaders, StatFollowsLinksAndTellsThem) {
    dir.write("run.sh", "#!/bin/sh\n");
    // Sets the mode outright, so the value checked below does not depend on the umask.
    fs::permissions(dir.path() / "run.sh", fs::perms(0755));
    fs::create_symlink("run.sh", dir.path() / "link.sh");
    auto plain = context.stat("run.sh");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, EntryKind::file);
    EXPECT_EQ(plain->size, 10u);
    EXPECT_EQ(plain->mode, 0755u);
    EXPECT_FALSE(plain->symlink);
    auto link = context.stat("link.sh");
    ASSERT_TRUE(link);
    // The kind is that of the file behind the link; only the symlink flag tells that a link was
    // followed.
    EXPECT_EQ(link->kind, EntryKind::file);
    EXPECT_TRUE(link->symlink);
    // An empty name stands for the package directory itself.
    EXPECT_EQ(context.stat("")->kind, EntryKind::directory);
    EXPECT_EQ(context.stat("missing"), std::nullopt);
}

TEST_F(LintReaders, ListingsAreSortedByNameBytes) {
    // README.md and readme.md are two files only on a file system that tells upper and lower case
    // apart.
    for (const char* name : {"b", "README.md", "a", "readme.md", "_x", "Z"}) dir.write(name, "");
    dir.write("docs/z.png", "");
    fs::create_symlink("a", dir.path() / "l");
    std::vector<std::string> names;
    for (const DirEntry& e : context.list_dir("")) names.push_back(e.name);
    // In ASCII the capitals come before the underscore, and the underscore before the small
    // letters, hence "Z", "_x", "a".
    EXPECT_EQ(names, (std::vector<std::string>{"README.md", "Z", "_x", "a", "b", "docs", "l", "readme.md"}));
    auto entries = context.list_dir("");
    EXPECT_EQ(entries[5].kind, EntryKind::directory);
    // A listing reports the link itself as a symlink, whereas stat above gives the kind of its
    // target.
    EXPECT_EQ(entries[6].kind, EntryKind::symlink);
    EXPECT_EQ(context.list_dir("docs").size(), 1u);
    // A regular file and a missing path both give an empty list, not an error.
    EXPECT_TRUE(context.list_dir("README.md").empty());
    EXPECT_TRUE(context.list_dir("missing").empty());
}

TEST_F(LintReaders, ANameFromTheTopStaysBelowTheDirectory) {
    dir.write("x", "inside");
    // Leading slashes are dropped, however many there are, so "/x" names the file x in the package
    // and not one at the root of the file system.
    EXPECT_EQ(context.read_text("/x"), "inside");
    EXPECT_EQ(context.stat("//x")->size, 6u);
}

TEST_F(LintReaders, PublishTreeIsTheCollectedFiles) {
    dir.write("package.json", "{}");
    dir.write("README.md", "# x\n");
    dir.write("node_modules/dep/index.js", "");
    // The file under node_modules is left out, and the rest is in byte order, so README.md comes
    // before package.json.
    EXPECT_EQ(context.publish_tree(), (std::vector<std::string>{"README.md", "package.json"}));
}

}  // namespace
}  // namespace orik::core::lint
