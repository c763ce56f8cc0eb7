// Page discovery fields.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void discovery(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
