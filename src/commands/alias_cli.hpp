#pragma once
// The command line of the `alias` group.
#include <functional>

#include "commands/command.hpp"

namespace CLI {
class App;
}

namespace orik::commands {

// Adds `set`, `list` and `rm` to the group's app; the returned function turns
// the parse into the `Alias` command.
std::function<Command()> define_alias(CLI::App& group);

}  // namespace orik::commands
