// Command line of `secret`.
#include "commands/cli_support.hpp"
#include "commands/secret/secret.hpp"

namespace orik::commands::secret {

// Registers each verb with the struct its arguments are parsed into. The returned function yields
// the chosen struct as a SecretCommand, and the alternative it holds decides what run does.
std::function<SecretCommand()> define(CLI::App& group) {
    cli::Verbs<SecretCommand> verbs(group);
    verbs.add<Set>("set", "Set or update a page secret (value from the arg, or stdin if omitted)",
                   [](CLI::App& app, Set& v) {
                       cli::reference(app, v.reference);
                       cli::positional(app, "name", v.name, "")->type_name("NAME");
                       // Added after the name because positionals are filled in the order they are
                       // added. When it is omitted the optional stays unset, and that is what
                       // sends run to standard input.
                       cli::positional(app, "value", v.value,
                                       "The secret value; omit to read from stdin (keeps it out of shell history)")
                           ->type_name("VALUE");
                   });
    verbs.add<List>("list", "List a page's secret names + metadata (never values)", [](CLI::App& app, List& v) {
        cli::reference(app, v.reference);
    });
    verbs.add<Rm>("rm", "Remove a page secret", [](CLI::App& app, Rm& v) {
        cli::reference(app, v.reference);
        cli::positional(app, "name", v.name, "")->type_name("NAME");
    });
    return verbs.converter();
}

}  // namespace orik::commands::secret
