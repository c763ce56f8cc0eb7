#pragma once
// The `pkg` group of the command line. CLI11 stays inside cli.cpp.
#include <functional>

#include "commands/pkg/command.hpp"

namespace CLI {
class App;
}

namespace orik::commands::pkg {

// Adds the verbs of `pkg` to the group's app and returns the conversion that
// turns the parsed group into a PkgCommand. The conversion reports a command
// line that the parser let through but the group refuses by throwing the
// parser's own error types, so it must run where parse errors are handled.
std::function<PkgCommand()> define(CLI::App& group);

}  // namespace orik::commands::pkg
