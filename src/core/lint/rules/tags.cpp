// Search tags are required.
#include "core/lint/rules/families.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint::rules {
namespace {

bool has_tag(const Json& json) {
    if (!json.is_object()) return false;
    auto tags = json.find("tags");
    if (tags == json.end() || !tags->is_array()) return false;
    for (const Json& tag : *tags)
        if (tag.is_string() && !utf8_trim(tag.get_ref<const std::string&>()).empty()) return true;
    return false;
}

}  // namespace

void tags(const Context& context, std::vector<Finding>& out) {
    if (has_tag(context.json())) return;
    out.push_back({"No tags set. Add a 'tags' array to package.json (e.g. [\"cli\", \"pcb\"]): apps, skills, and "
                   "components are unfindable in search without them.",
                   Level::error});
}

}  // namespace orik::core::lint::rules
