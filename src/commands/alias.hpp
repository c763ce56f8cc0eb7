#pragma once
// Local command shortcuts kept in the configuration file: a name typed as the
// first word of a command line stands for a sequence of words.
#include <string>
#include <variant>
#include <vector>

namespace orik::commands {

struct AliasSet {
    std::string name;
    std::vector<std::string> expansion;  // at least one word
};
struct AliasList {};
struct AliasRm {
    std::string name;
};
using AliasCommand = std::variant<AliasSet, AliasList, AliasRm>;

namespace alias {

// Replaces a first word that names an alias by the alias's words. Never fails
// and never prints: an unreadable configuration leaves the words as they are.
std::vector<std::string> expand(std::vector<std::string> words);

// Runs `alias set|list|rm`; failures are thrown as orik::Error.
void run(AliasCommand command);

}  // namespace alias
}  // namespace orik::commands
