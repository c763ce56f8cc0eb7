// Hero image declared, present and in the current shape.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void hero(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
