#pragma once
// The parsed command line: one value per top-level command.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/alias.hpp"
#include "commands/pkg/command.hpp"

namespace orik::commands {

struct Whoami {};
struct Status {};
struct Health {};

struct Api {
    std::string method = "GET";
    std::string path;
    std::optional<std::string> body;
};

struct Alias {
    AliasCommand command;
};

// `pkg` and its verb.
struct Pkg {
    pkg::PkgCommand command;
};

using Command = std::variant<Whoami, Api, Status, Health, Alias, Pkg>;

struct Cli {
    bool json = false;
    Command command;
};

// Parses the program name followed by the (alias-expanded) words. Usage
// errors end the process with status 2; help and version output with 0.
Cli parse_from(const std::vector<std::string>& words);

}  // namespace orik::commands
