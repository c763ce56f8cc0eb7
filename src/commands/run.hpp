#pragma once
#include "client/ravu_client.hpp"
#include "commands/command.hpp"

namespace orik::commands {

// Runs one parsed command to its end. Failures are thrown as orik::Error.
void run(const Cli& cli);

// Loads the configuration and builds the registry client from it.
RavuClient make_client();

}  // namespace orik::commands
