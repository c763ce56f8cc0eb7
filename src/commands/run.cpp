/*
 * Hands a parsed command to its group, building a registry client only for a group that asks for
 * one.
 */
#include "commands/run.hpp"

#include "config.hpp"

namespace orik::commands {

RavuClient make_client() { return RavuClient::from_config(Config::load()); }

void run(const Cli& cli) {
    const Group& group = *cli.command.group;
    // The group gets a null client here, and configuration is not loaded, so a broken one cannot
    // stop it.
    if (!group.needs_client) return group.run(cli.command.parsed, nullptr);
    RavuClient client = make_client();
    group.run(cli.command.parsed, &client);
}

}  // namespace orik::commands
