// README_SHADOWED.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void readme_shadowed(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
