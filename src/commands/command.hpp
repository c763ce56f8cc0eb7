#pragma once
// The top-level command line: one table of groups, each a word with its
// parser entry and its runner. Adding a group is a folder plus one row in
// groups.cpp.
#include <any>
#include <functional>
#include <string>
#include <string_view>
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

// Parses the program name followed by the (alias-expanded) words. Usage
// errors end the process with status 2; help and version output with 0.
Cli parse_from(const std::vector<std::string>& words);

}  // namespace orik::commands
