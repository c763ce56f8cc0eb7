#pragma once
// The `skills` verbs on the command line.
#include <functional>

#include "commands/skills.hpp"

namespace CLI {
class App;
}

namespace orik::commands::skills {

// Adds install, remove and list to the `skills` group; the returned function
// reads the chosen verb back after parsing.
std::function<SkillsCommand()> define(CLI::App& group);

}  // namespace orik::commands::skills
