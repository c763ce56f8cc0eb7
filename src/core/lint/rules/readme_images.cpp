// Fewer than two images in README.md.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void readme_images(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
