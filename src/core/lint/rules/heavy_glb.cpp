// HEAVY_GLB.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void heavy_glb(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
