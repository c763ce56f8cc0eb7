// SHEETS_MANIFEST_MISMATCH.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void sheets_manifest(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
