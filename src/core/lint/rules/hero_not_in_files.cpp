// HERO_NOT_IN_FILES.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void hero_not_in_files(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
