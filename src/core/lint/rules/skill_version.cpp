// SKILL.md version against the manifest version.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void skill_version(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
