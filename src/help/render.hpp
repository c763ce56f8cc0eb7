#pragma once
// Help pages and the unknown-command error, answered before the command line
// is parsed: the root page, one page per pillar, each as text or JSON.
#include <optional>
#include <string>
#include <vector>

#include "help/model.hpp"

namespace orik::help {

// Prints a help page (returns 0) or the unknown-command error (returns 2)
// when the words ask for one; nullopt leaves the words to the parser.
std::optional<int> maybe_handle(const std::vector<std::string>& words);

// The pillar names, then the meta command names, in model order.
std::vector<std::string> pillar_names();
std::vector<std::string> meta_names();

// The closest command name to an unknown word, when it is close enough.
std::optional<std::string> suggestion_for(const std::string& word);

namespace render {

void root(bool all, bool json);
// A name that is not a pillar prints the root page.
void pillar(const std::string& name, bool json);
void print_verbs(const std::vector<model::Verb>& verbs, const std::string& indent);
// Written to standard error.
void unknown_command(const std::string& word, const std::optional<std::string>& suggestion, bool json);

}  // namespace render
}  // namespace orik::help
