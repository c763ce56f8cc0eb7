// NONCANONICAL_HOST.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void noncanonical_host(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
