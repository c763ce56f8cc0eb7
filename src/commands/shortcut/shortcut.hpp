/*
 * Declares one argument struct per verb and the variant that carries the chosen one from the
 * parser set up by define to run, which sends its request.
 */
#pragma once
// `shortcut`: short names, claimed first-come, that resolve to one page.
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::shortcut {

struct Claim {
    std::string name;
    std::string target;
    // Unset when not given, which keeps it out of the request body.
    std::optional<std::string> note;
};
struct Resolve {
    std::string name;
};
struct List {};
struct Release {
    std::string name;
};

using ShortcutCommand = std::variant<Claim, Resolve, List, Release>;

std::function<ShortcutCommand()> define(CLI::App& group);

void run(const ShortcutCommand& command, RavuClient& client);

}  // namespace orik::commands::shortcut
