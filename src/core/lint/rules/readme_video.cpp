// No video in README.md.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void readme_video(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
