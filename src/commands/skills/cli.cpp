// The `skills` verbs on the command line.
#include "commands/cli_support.hpp"
#include "commands/skills/skills.hpp"

namespace orik::commands::skills {

// Each lambda ties options to the fields of the verb object it is handed, so the names typed by
// the user end up in the struct that the returned function yields.
std::function<SkillsCommand()> define(CLI::App& group) {
    cli::Verbs<SkillsCommand> verbs(group);
    verbs.add<Install>("install", "Install skills (all, or specific names)", [](CLI::App& app, Install& v) {
        cli::positionals(app, "names", v.names, "")->type_name("NAMES");
    });
    verbs.add<Remove>("remove", "Remove installed skills (all, or specific names)", [](CLI::App& app, Remove& v) {
        cli::positionals(app, "names", v.names, "")->type_name("NAMES");
    });
    // List has no fields, so there is nothing to bind.
    verbs.add<List>("list", "List available + installed skills", [](CLI::App&, List&) {});
    return verbs.converter();
}

}  // namespace orik::commands::skills
