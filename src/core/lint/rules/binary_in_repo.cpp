// BINARY_IN_REPO.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void binary_in_repo(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
