// No flag takes a value. The cases come from the groups' own definitions, so
// a flag added to any verb is tried here without anyone listing it.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

using Words = std::vector<std::string>;

struct FlagCase {
    Words words;
    std::string flag;
};

// The words that reach `app`, with every required argument given, so that
// the flag's value is all that stands between the line and a request.
Words complete_line(const CLI::App& app, Words path) {
    for (const CLI::Option* opt : app.get_options()) {
        if (!opt->get_required()) continue;
        if (!opt->get_positional()) path.push_back(opt->get_name());
        path.push_back("o/p");
    }
    return path;
}

// The flags of every verb below `app`, and those of a command whose verb is
// optional (a pillar word followed by flags alone is answered by the help
// interception, not the parser); `json_case` adds the global flag to the
// first verb.
void collect(const CLI::App& app, const Words& path, bool json_case, std::vector<FlagCase>& cases) {
    std::vector<const CLI::App*> verbs = app.get_subcommands({});
    if (verbs.empty() || app.get_require_subcommand_min() == 0) {
        Words line = complete_line(app, path);
        for (const CLI::Option* opt : app.get_options())
            if (!opt->get_positional() && opt->get_items_expected_max() == 0 &&
                (verbs.empty() || opt != app.get_help_ptr()))
                for (const std::string& name : opt->get_lnames()) {
                    Words words = line;
                    words.push_back("--" + name + "=true");
                    cases.push_back({words, "--" + name});
                }
        if (json_case && verbs.empty()) {
            line.push_back("--json=true");
            cases.push_back({line, "--json"});
        }
    }
    for (const CLI::App* verb : verbs) {
        Words next = path;
        next.push_back(verb->get_name());
        collect(*verb, next, json_case && verb == verbs.front(), cases);
    }
}

std::vector<FlagCase> every_flag() {
    std::vector<FlagCase> cases = {{{"--version=true"}, "--version"}, {{"--help=true"}, "--help"}};
    for (const commands::Group& group : commands::groups()) {
        if (!group.define) continue;
        CLI::App app;
        group.define(app);
        collect(app, {std::string(group.word)}, true, cases);
    }
    return cases;
}

class FlagValues : public RegistryTest {};

TEST_F(FlagValues, EveryFlagOfEveryGroupRefusesAValue) {
    std::vector<FlagCase> cases = every_flag();
    ASSERT_GT(cases.size(), 24u);
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(joined(c.words));
        RunResult r = env.run(c.words);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("error: the flag '" + c.flag + "' takes no value\n\nUsage: orik-wiki ", 0), 0u) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n\nFor more information, try '--help'.\n")) << r.err;
    }
    EXPECT_TRUE(registry.requests().empty());
}

// The three values the parser would otherwise read as the bare flag, in JSON
// mode too; the same words as values of an option or a catch-all stay values.
TEST_F(FlagValues, BareFlagShapesAreRefusedOnlyWhereTheyNameAFlag) {
    for (const Words& words : {Words{"page", "delete", "o/p", "--confirm="}, Words{"page", "delete", "o/p", "--confirm={}"},
                               Words{"--json", "page", "delete", "o/p", "--hard=yes"},
                               Words{"config", "path", "--json=true"}}) {
        RunResult r = env.run(words);
        EXPECT_EQ(r.status, 2) << joined(words);
        EXPECT_EQ(r.out, "") << joined(words);
        EXPECT_NE(r.err.find("takes no value"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(registry.requests().empty());

    registry.on("GET", "/api/search", Reply::json(200, {{"results", Json::array()}}));
    RunResult value = env.run({"discover", "search", "--query=true", "--json"});
    EXPECT_EQ(value.status, 0) << value.err;
    ASSERT_EQ(registry.requests().size(), 1u);
    EXPECT_EQ(registry.requests()[0].target, "/api/search?q=true");
}

}  // namespace
}  // namespace orik::test
