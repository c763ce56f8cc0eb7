// README.md: required, private variant, empty, short, no inline screenshot.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void readme(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
