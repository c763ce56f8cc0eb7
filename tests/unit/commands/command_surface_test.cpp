// The command words live in three places: the help model (what the help pages
// list), the parser (what the command line accepts) and each group's variant,
// which the group's dispatcher visits, one alternative per verb. A word added
// to one and not the others is listed but refused, accepted but unlisted, or
// run as another verb.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "commands/cli_support.hpp"
#include "commands/command.hpp"
#include "help/model.hpp"

namespace orik::commands {
namespace {

using Words = std::vector<std::string>;

Words sorted(Words words) {
    std::sort(words.begin(), words.end());
    return words;
}

// Alternatives that no verb word yields, by group: `pkg` runs a word that is
// none of its verbs as an installed package's command.
const std::map<std::string, std::size_t> UNWORDED_ALTERNATIVES = {{"pkg", 1}};

// Every verb below `app` yields its own alternative, and every alternative
// but the unworded ones has a verb; the same one level down (`pkg dist-tag`).
// `alias` builds its record by hand, since `alias set` takes the rest of the
// line unparsed; its three verbs are checked by name only.
void expect_one_verb_per_alternative(const CLI::App& app, const std::string& path, std::size_t unworded) {
    std::map<std::size_t, Words> by_alternative;
    std::size_t count = 0;
    for (const CLI::App* verb : app.get_subcommands({})) {
        std::string name = path + " " + verb->get_name();
        auto alternative = cli::alternative_of(*verb);
        if (path != "alias") {
            EXPECT_TRUE(alternative) << name << " is not declared through cli::Verbs";
        }
        if (alternative) {
            count = alternative->count;
            by_alternative[alternative->index].push_back(name);
        }
        expect_one_verb_per_alternative(*verb, name, 0);
    }
    for (const auto& [index, verbs] : by_alternative)
        EXPECT_EQ(verbs.size(), 1u) << "these verbs run as one: " << ::testing::PrintToString(verbs);
    if (count > 0) {
        EXPECT_EQ(by_alternative.size() + unworded, count) << path << ": an alternative no verb yields";
    }
}

TEST(CommandSurface, HelpModelParserAndDispatcherNameTheSameVerbs) {
    const std::vector<help::model::Pillar> pillars = help::model::pillars();
    Words modeled;
    for (const help::model::Pillar& pillar : pillars) modeled.push_back(pillar.name);
    for (const help::model::Verb& command : help::model::meta().verbs) modeled.push_back(command.name);
    Words parsed;
    for (const Group& group : groups()) parsed.emplace_back(group.word);
    EXPECT_EQ(sorted(parsed), sorted(modeled));

    for (const Group& group : groups()) {
        const std::string word(group.word);
        SCOPED_TRACE(word);
        CLI::App app;
        group.define(app);
        auto unworded = UNWORDED_ALTERNATIVES.find(word);
        expect_one_verb_per_alternative(app, word, unworded == UNWORDED_ALTERNATIVES.end() ? 0 : unworded->second);

        // The meta commands have one line each in the help; a pillar lists
        // every verb, a second name (`repo commit`) as a verb of its own.
        auto pillar = std::find_if(pillars.begin(), pillars.end(),
                                   [&](const help::model::Pillar& p) { return p.name == word; });
        if (pillar == pillars.end()) continue;
        Words listed;
        for (const help::model::Verb& verb : pillar->verbs) listed.push_back(verb.name);
        Words accepted;
        for (const CLI::App* verb : app.get_subcommands({})) {
            accepted.push_back(verb->get_name());
            for (const std::string& alias : verb->get_aliases()) accepted.push_back(alias);
        }
        EXPECT_EQ(sorted(accepted), sorted(listed));
    }
}

}  // namespace
}  // namespace orik::commands
