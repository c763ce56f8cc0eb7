// Command line of `shortcut`.
#include "commands/cli_support.hpp"
#include "commands/shortcut/shortcut.hpp"

namespace orik::commands::shortcut {

// Binds each verb's arguments to the fields of its struct and returns the function that hands back
// the chosen one as a ShortcutCommand, ready for run.
std::function<ShortcutCommand()> define(CLI::App& group) {
    cli::Verbs<ShortcutCommand> verbs(group);
    verbs.add<Claim>("claim", "Claim a shortcut for a page (first claim wins)", [](CLI::App& app, Claim& v) {
        cli::positional(app, "name", v.name, "The short name, e.g. `kb`")->type_name("NAME");
        cli::positional(app, "target", v.target, "The page it resolves to, as <owner>/<slug>")->type_name("TARGET");
        // An option and not a positional, so a claim can be made without it; the field then stays
        // unset and the request carries no note.
        cli::text(app, "--note", v.note, "Why this shortcut exists", "NOTE");
    });
    verbs.add<Resolve>("resolve", "Show what a shortcut resolves to", [](CLI::App& app, Resolve& v) {
        cli::positional(app, "name", v.name, "")->type_name("NAME");
    });
    // Takes no arguments, but the empty struct is still needed as the variant alternative that
    // selects this verb.
    verbs.add<List>("list", "List every claimed shortcut", [](CLI::App&, List&) {});
    verbs.add<Release>("release", "Release a shortcut you claimed (claimant or admin)", [](CLI::App& app, Release& v) {
        cli::positional(app, "name", v.name, "")->type_name("NAME");
    });
    return verbs.converter();
}

}  // namespace orik::commands::shortcut
