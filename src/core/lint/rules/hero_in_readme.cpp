// HERO_IN_README.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void hero_in_readme(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
