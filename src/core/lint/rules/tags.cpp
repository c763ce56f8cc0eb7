// No tags.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void tags(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
