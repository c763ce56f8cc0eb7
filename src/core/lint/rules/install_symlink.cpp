// Install.sh copying into a standard install target without a symlink.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void install_symlink(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
