// Prompt-injection phrases in README.md and SKILL.md.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void prompt_injection(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
