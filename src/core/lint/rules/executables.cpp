// Files that must be executable.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void executables(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
