// The interface-compliance linter.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void interface_linter(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
