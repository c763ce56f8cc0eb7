// Command line of `alias`.
#include "commands/alias/alias.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "commands/cli_support.hpp"

namespace orik::commands::alias {

std::function<AliasCommand()> define(CLI::App& group) {
    struct State {
        std::string set_name;
        // How many unparsed words preceded NAME; known once NAME was read.
        std::optional<std::size_t> words_before_name;
        std::string rm_name;
    };
    auto state = std::make_shared<State>();

    CLI::App* set = cli::verb(group, "set", "Define an alias: `alias set <name> <expansion...>`");
    // Everything after NAME is the expansion, words that look like flags
    // included, so the parser hands the rest over unparsed.
    cli::rest_of_line(*set, "EXPANSION", "The command the alias expands to, e.g. pkg list", true);
    // Validators of positionals run while parsing; this one notes where NAME
    // stood, so a stray flag before it is not mistaken for part of the expansion.
    set->validate_positionals();
    CLI::Validator mark_position(
        [state, set](std::string&) {
            if (!state->words_before_name) state->words_before_name = set->remaining().size();
            return std::string();
        },
        "");
    cli::positional(*set, "NAME", state->set_name, "Alias name")->check(mark_position);

    CLI::App* list = cli::verb(group, "list", "List defined aliases");
    CLI::App* rm = cli::verb(group, "rm", "Remove an alias");
    cli::positional(*rm, "NAME", state->rm_name, "Alias name");

    return [state, set, list]() -> AliasCommand {
        if (set->parsed()) {
            std::vector<std::string> rest = set->remaining();
            std::size_t before = std::min(state->words_before_name.value_or(0), rest.size());
            for (std::size_t i = 0; i < before; ++i)
                if (rest[i] != "--") throw CLI::ExtrasError({rest[i]});
            std::vector<std::string> expansion(rest.begin() + static_cast<std::ptrdiff_t>(before), rest.end());
            if (expansion.empty()) throw CLI::RequiredError("EXPANSION");
            return Set{state->set_name, std::move(expansion)};
        }
        if (list->parsed()) return List{};
        return Rm{state->rm_name};
    };
}

}  // namespace orik::commands::alias
