// DEPS_UNDECLARED.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void deps_undeclared(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
