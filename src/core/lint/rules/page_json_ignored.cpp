// PAGE_JSON_IGNORED.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {

void page_json_ignored(const Context&, std::vector<Finding>&) {}

}  // namespace orik::core::lint::rules
