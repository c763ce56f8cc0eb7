// Values given with "=": no flag takes one, and an option's value is what
// follows the "=", the empty text too, never the next word. The cases come
// from the groups' own definitions, so a flag or option added to any verb is
// tried here without anyone listing it. The tables parse in process; a few
// lines run the real binary to show that it prints exactly what the parse
// gives, exits with it and sends nothing.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "commands/command.hpp"
#include "support/registry_test.hpp"
#include "util/fs.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;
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
    for (const commands::Group& group : commands::groups()) {
        if (!group.define) continue;
        CLI::App app;
        group.define(app);
        collect(app, {std::string(group.word)}, true, sites);
    }
    return sites;
}

std::variant<commands::Cli, commands::ParseEnd> parse(const Words& words) {
    Words argv{"orik-wiki"};
    argv.insert(argv.end(), words.begin(), words.end());
    return commands::parse(argv);
}

// How a line ends without a command; a failure when it runs one.
commands::ParseEnd ending(const Words& words) {
    auto parsed = parse(words);
    if (auto* end = std::get_if<commands::ParseEnd>(&parsed)) return *end;
    ADD_FAILURE() << "parsed into a command: " << joined(words);
    return {};
}

// Two lines the parser must read alike: the same ending, or the same command
// in the same output mode.
void expect_read_alike(const Words& given, const Words& meant) {
    SCOPED_TRACE(joined(given));
    auto a = parse(given);
    auto b = parse(meant);
    ASSERT_EQ(a.index(), b.index()) << (a.index() == 1 ? std::get<1>(a).err : std::get<1>(b).err);
    if (auto* end = std::get_if<commands::ParseEnd>(&a)) {
        const auto& other = std::get<commands::ParseEnd>(b);
        EXPECT_EQ(end->status, other.status);
        EXPECT_EQ(end->out, other.out);
        EXPECT_EQ(end->err, other.err);
    } else {
        const auto& cli = std::get<commands::Cli>(a);
        EXPECT_EQ(cli.command.group, std::get<commands::Cli>(b).command.group);
        EXPECT_EQ(cli.json, std::get<commands::Cli>(b).json);
    }
}

class FlagValues : public RegistryTest {};

TEST_F(FlagValues, EveryFlagOfEveryGroupRefusesAValue) {
    std::size_t flags = 0;
    for (const Site& site : every_option()) {
        if (site.takes_value) continue;
        ++flags;
        Words words = site.line;
        words.push_back(site.name + "=true");
        SCOPED_TRACE(joined(words));
        commands::ParseEnd end = ending(words);
        EXPECT_EQ(end.status, 2);
        EXPECT_EQ(end.out, "");
        EXPECT_EQ(end.err.rfind("error: the flag '" + site.name + "' takes no value\n\nUsage: orik-wiki ", 0), 0u)
            << end.err;
        EXPECT_TRUE(end.err.ends_with("\n\nFor more information, try '--help'.\n")) << end.err;
    }
    EXPECT_GT(flags, 24u);
}

// The three values the parser would otherwise read as the bare flag, in JSON
// mode too; the process prints what the parse gives and sends nothing. The
// same words as values of an option or a catch-all stay values.
TEST_F(FlagValues, BareFlagShapesAreRefusedOnlyWhereTheyNameAFlag) {
    for (const Words& words : {Words{"page", "delete", "o/p", "--confirm="}, Words{"page", "delete", "o/p", "--confirm={}"},
                               Words{"--json", "page", "delete", "o/p", "--hard=yes"},
                               Words{"config", "path", "--json=true"}, Words{"--version=true"}}) {
        SCOPED_TRACE(joined(words));
        commands::ParseEnd end = ending(words);
        EXPECT_NE(end.err.find("takes no value"), std::string::npos) << end.err;
        RunResult r = env.run(words);
        EXPECT_EQ(r.status, end.status);
        EXPECT_EQ(r.out, end.out);
        EXPECT_EQ(r.err, end.err);
    }
    EXPECT_TRUE(registry.requests().empty());

    registry.on("GET", "/api/search", Reply::json(200, {{"results", Json::array()}}));
    RunResult value = env.run({"discover", "search", "--query=true", "--json"});
    EXPECT_EQ(value.status, 0) << value.err;
    ASSERT_EQ(registry.requests().size(), 1u);
    EXPECT_EQ(registry.requests()[0].target, "/api/search?q=true");
}

class OptionValues : public RegistryTest {};

// "--name=" reads as "--name" followed by an empty word: the empty text is
// the option's value (or the option's refusal of it), whether the line ends
// there or another word follows.
TEST_F(OptionValues, AnEmptyValueAfterEqualsIsTheOptionsOwn) {
    std::size_t options = 0;
    for (const Site& site : every_option()) {
        if (!site.takes_value) continue;
        ++options;
        for (const Words& after : {Words{}, Words{"--json"}}) {
            Words given = site.line;
            given.push_back(site.name + "=");
            given.insert(given.end(), after.begin(), after.end());
            Words meant = site.line;
            meant.insert(meant.end(), {site.name, ""});
            meant.insert(meant.end(), after.begin(), after.end());
            expect_read_alike(given, meant);
        }
    }
    EXPECT_GT(options, 24u);
}

TEST_F(OptionValues, EmptyValuesEndToEnd) {
    // What `--title="$T"` gives a script whose T is empty: an empty title, and
    // the next word is the flag it is.
    fs::path pkg = env.home() / "work";
    fs::create_directories(pkg / "demo");
    write_file_atomic(pkg / "demo" / "notes.txt", "kept");
    env.set_cwd(pkg);
    RunResult init = env.run({"pkg", "init", "demo", "--title=", "--force"});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(Json::parse(read_file(pkg / "demo" / "package.json"))["title"], "");
    EXPECT_EQ(read_file(pkg / "demo" / "notes.txt"), "kept");

    registry.on("GET", "/api/search", Reply::json(200, {{"results", Json::array()}}));
    RunResult search = env.run({"discover", "search", "--query=", "--json"});
    EXPECT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(search.out_json()["status"], "ok");
    ASSERT_EQ(registry.requests().size(), 1u);
    EXPECT_EQ(registry.requests()[0].target, "/api/search?q=");

    // An empty directory names none: refused before anything is sent or written.
    for (const Words& words : {Words{"repo", "clone", "o/p", "--dir="}, Words{"repo", "clone", "o/p", "--dir", ""}}) {
        RunResult r = expect_usage_error(words);
        EXPECT_EQ(r.err.rfind("error: a value is required for '--dir <DIR>' but none was supplied\n\n", 0), 0u) << r.err;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(pkg), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orik::test
