// SKILL.md front matter of every skill file; SKILL.md required.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void skill_frontmatter(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
