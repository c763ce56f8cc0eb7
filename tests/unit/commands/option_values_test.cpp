// Values given with "=": no flag takes one, and an option's value is what
// follows the "=", the empty text too, never the next word. The cases come
// from the groups' own definitions, so a flag or option added to any verb is
// tried here without anyone listing it; each line is parsed in process (the
// real binary prints and exits with the same, tests/e2e/cli/flag_values_test.cpp).
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <variant>
#include <vector>

#include "commands/command.hpp"
#include "support/parse_ending.hpp"
#include "support/route_case.hpp"

namespace orik::commands {
namespace {

using test::joined;
using test::parse_words;
using Words = std::vector<std::string>;

// One long name of an option of one command, with the words that reach that
// command and give every other required argument.
struct Site {
    Words line;
    std::string name;  // "--title"
    bool takes_value;
};

Words complete_line(const CLI::App& app, Words path, const CLI::Option* except) {
    for (const CLI::Option* opt : app.get_options()) {
        if (!opt->get_required() || opt == except) continue;
        if (!opt->get_positional()) path.push_back(opt->get_name());
        path.push_back("o/p");
    }
    return path;
}

// The options of every verb below `app`, and those of a command whose verb
// is optional (a pillar word followed by options alone is answered by the
// help interception, not the parser); `json_site` adds the global flag to
// the first verb.
void collect(const CLI::App& app, const Words& path, bool json_site, std::vector<Site>& sites) {
    std::vector<const CLI::App*> verbs = app.get_subcommands({});
    if (verbs.empty() || app.get_require_subcommand_min() == 0) {
        for (const CLI::Option* opt : app.get_options()) {
            if (opt->get_positional() || (!verbs.empty() && opt == app.get_help_ptr())) continue;
            for (const std::string& name : opt->get_lnames())
                sites.push_back({complete_line(app, path, opt), "--" + name, opt->get_items_expected_max() > 0});
        }
        if (json_site && verbs.empty()) sites.push_back({complete_line(app, path, nullptr), "--json", false});
    }
    for (const CLI::App* verb : verbs) {
        Words next = path;
        next.push_back(verb->get_name());
        collect(*verb, next, json_site && verb == verbs.front(), sites);
    }
}

std::vector<Site> every_option() {
    std::vector<Site> sites = {{{}, "--version", false}, {{}, "--help", false}};
    for (const Group& group : groups()) {
        if (!group.define) continue;
        CLI::App app;
        group.define(app);
        collect(app, {std::string(group.word)}, true, sites);
    }
    return sites;
}

Words with(Words line, const Words& more) {
    line.insert(line.end(), more.begin(), more.end());
    return line;
}

// Two lines the parser must read alike: the same ending, or the same command
// in the same output mode.
void expect_read_alike(const Words& given, const Words& meant) {
    SCOPED_TRACE(joined(given));
    auto a = parse_words(given);
    auto b = parse_words(meant);
    ASSERT_EQ(a.index(), b.index()) << "read apart: " << (a.index() == 1 ? std::get<1>(a).err : std::get<1>(b).err);
    if (auto* end = std::get_if<ParseEnd>(&a)) {
        const auto& other = std::get<ParseEnd>(b);
        EXPECT_EQ(end->status, other.status);
        EXPECT_EQ(end->out, other.out);
        EXPECT_EQ(end->err, other.err);
    } else {
        EXPECT_EQ(std::get<Cli>(a).command.group, std::get<Cli>(b).command.group);
        EXPECT_EQ(std::get<Cli>(a).json, std::get<Cli>(b).json);
    }
}

TEST(FlagValues, EveryFlagOfEveryGroupRefusesAValue) {
    std::size_t flags = 0;
    for (const Site& site : every_option()) {
        if (site.takes_value) continue;
        ++flags;
        Words words = with(site.line, {site.name + "=true"});
        SCOPED_TRACE(joined(words));
        auto parsed = parse_words(words);
        ASSERT_TRUE(std::holds_alternative<ParseEnd>(parsed));
        const ParseEnd& end = std::get<ParseEnd>(parsed);
        EXPECT_EQ(end.status, 2);
        EXPECT_EQ(end.out, "");
        EXPECT_EQ(end.err.rfind("error: the flag '" + site.name + "' takes no value\n\nUsage: orik-wiki ", 0), 0u)
            << end.err;
        EXPECT_TRUE(end.err.ends_with("\n\nFor more information, try '--help'.\n")) << end.err;
    }
    EXPECT_GT(flags, 24u);
}

// "--name=" reads as "--name" followed by an empty word: the empty text is
// the option's value, or the option's refusal of it. Where the parser puts an
// option word never depends on the words after it, so each line ends with
// that word: an option that went looking for a next word would find none.
TEST(OptionValues, AnEmptyValueAfterEqualsIsTheOptionsOwn) {
    std::size_t options = 0;
    for (const Site& site : every_option()) {
        if (!site.takes_value) continue;
        ++options;
        expect_read_alike(with(site.line, {site.name + "="}), with(site.line, {site.name, ""}));
    }
    EXPECT_GT(options, 24u);
}

// A value that names a file or directory on this machine is never empty:
// the option or positional is named as usage shows it.
TEST(OptionValues, AnEmptyLocalPathIsRefused) {
    struct Case {
        Words words;
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{
             {{"repo", "pull", "o/p", "--dir="}, "--dir <DIR>"},
             {{"issue", "comment", "1", "--body", "b", "--image", ""}, "--image <IMAGES>"},
             {{"release", "edit", "o/p", "1", "--changelog-file="}, "--changelog-file <CHANGELOG_FILE>"},
             {{"page", "attach", "o/p", "a.png", ""}, "<FILES>"},
         }) {
        SCOPED_TRACE(joined(c.words));
        auto parsed = parse_words(c.words);
        ASSERT_TRUE(std::holds_alternative<ParseEnd>(parsed));
        EXPECT_EQ(std::get<ParseEnd>(parsed).status, 2);
        EXPECT_EQ(std::get<ParseEnd>(parsed).err.rfind(
                      "error: a value is required for '" + c.shown + "' but none was supplied\n\nUsage: ", 0),
                  0u)
            << std::get<ParseEnd>(parsed).err;
    }
}

}  // namespace
}  // namespace orik::commands
