// Secrets and key files in the publish tree.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void secrets(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
