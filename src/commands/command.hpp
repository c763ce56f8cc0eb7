#pragma once
// The top-level command line: one table of groups, each a word with its
// parser entry and its runner. Adding a group is a folder plus one row in
// groups.cpp.
#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands {

// The parsed verb of a group, as the group's own record.
using Parsed = std::any;

struct Group {
    std::string_view word;
    std::string_view about;
    // Declares the group's verbs and options on its app and returns the
    // reader of the parse. The reader may refuse what the parser let through
    // by throwing the parser's own error types. Empty: not part of this build.
    std::function<std::function<Parsed()>(CLI::App&)> define;
    // Runs the parsed verb. `client` is set exactly when `needs_client`.
    std::function<void(const Parsed&, RavuClient*)> run;
    // Whether the registry client is built (from the configuration) first.
    bool needs_client = true;
};

// Every top-level command word, in help order.
const std::vector<Group>& groups();

// One parsed command line: the chosen group and its parsed verb.
struct Command {
    const Group* group = nullptr;
    Parsed parsed;

    template <class T>
    const T& as() const {
        return std::any_cast<const T&>(parsed);
    }
};

struct Cli {
    bool json = false;
    Command command;
};

// How a command line ends that runs no command: a usage error (status 2),
// or help or the version (status 0), with what goes to each stream.
struct ParseEnd {
    int status = 2;
    std::string out;
    std::string err;
};

// Parses the program name followed by the (alias-expanded) words into the
// command to run, or into how the line ends without one.
std::variant<Cli, ParseEnd> parse(const std::vector<std::string>& words);

// As parse, but a line that runs no command is printed and ends the process
// with its status.
Cli parse_from(const std::vector<std::string>& words);

}  // namespace orik::commands
