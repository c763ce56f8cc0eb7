// Hero headline and subhead too short.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void hero_billboard(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
