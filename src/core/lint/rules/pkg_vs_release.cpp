// PKG_VS_RELEASE.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void pkg_vs_release(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
