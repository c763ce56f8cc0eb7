// The `skills` verbs on the command line.
#include <memory>

#include "commands/cli_support.hpp"
#include "commands/skills.hpp"

namespace orik::commands::skills {

std::function<SkillsCommand()> augment_subcommands(CLI::App& group) {
    // The vectors are shared because they must outlive this call: the options write into them
    // during parsing, and the returned lambda reads them afterwards.
    auto install_names = std::make_shared<std::vector<std::string>>();
    auto remove_names = std::make_shared<std::vector<std::string>>();
    CLI::App* install = cli::verb(group, "install", "Install skills (all, or specific names)");
    cli::positionals(*install, "names", *install_names, "")->type_name("NAMES");
    CLI::App* remove = cli::verb(group, "remove", "Remove installed skills (all, or specific names)");
    cli::positionals(*remove, "names", *remove_names, "")->type_name("NAMES");
    cli::verb(group, "list", "List available + installed skills");
    // The group is captured by reference, so it must still exist when the returned function is
    // called.
    return [&group, install, remove, install_names, remove_names]() -> SkillsCommand {
        CLI::App* verb = cli::chosen(group);
        if (verb == install) return Install{*install_names};
        if (verb == remove) return Remove{*remove_names};
        // Whatever is neither install nor remove counts as list, which is why its pointer isn't
        // kept.
        return List{};
    };
}

}  // namespace orik::commands::skills
