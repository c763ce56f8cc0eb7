#pragma once
// Help pages and the unknown-command error, answered before the command line
// is parsed: the root page, one page per pillar, each as text or JSON.
#include <optional>
#include <string>
#include <vector>

namespace orik::help {

// Prints a help page (returns 0) or the unknown-command error (returns 2)
// when the words ask for one; nullopt leaves the words to the parser.
std::optional<int> maybe_handle(const std::vector<std::string>& words);

// The pillar names, then the meta command names, in model order.
std::vector<std::string> pillar_names();
std::vector<std::string> meta_names();

}  // namespace orik::help
