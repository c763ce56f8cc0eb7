// TITLE_IS_SLUG.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void title_is_slug(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
