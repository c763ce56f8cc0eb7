// Skills/ entries that read like development or publishing skills.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void skill_tiers(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
