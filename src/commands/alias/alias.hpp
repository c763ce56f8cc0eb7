#pragma once
// Local command shortcuts kept in the configuration file: a name typed as the
// first word of a command line stands for a sequence of words.
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace orik::commands::alias {

struct Set {
    std::string name;
    std::vector<std::string> expansion;  // at least one word
};
struct List {};
struct Rm {
    std::string name;
};
using AliasCommand = std::variant<Set, List, Rm>;

// Replaces a first word that names an alias by the alias's words. Never fails
// and never prints: an unreadable configuration leaves the words as they are.
std::vector<std::string> expand(std::vector<std::string> words);

std::function<AliasCommand()> define(CLI::App& group);

// Runs `alias set|list|rm`; failures are thrown as orik::Error.
void run(const AliasCommand& command);

}  // namespace orik::commands::alias
