// Component artefacts: symbol, footprint, 3D model, board, schematic, metadata.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void component_artefacts(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
