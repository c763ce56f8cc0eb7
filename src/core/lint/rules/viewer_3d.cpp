// Component.viewer_3d settings.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void viewer_3d(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
