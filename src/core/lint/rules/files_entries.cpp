// "files" entries that match nothing or name a bare directory.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void files_entries(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
