// LICENSE_VISIBILITY_MISMATCH: a licence file for an open-source tag.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void license_visibility(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
