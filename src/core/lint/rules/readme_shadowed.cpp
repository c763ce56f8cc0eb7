// README_SHADOWED: an HTML readme that renders in place of README.md.
#include "core/lint/rules/families.hpp"
#include "util/case_map.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint::rules {

void readme_shadowed(const Context& context, std::vector<Finding>& out) {
    bool markdown = false;
    std::optional<std::string> shadow;
    // Sorted listing: with two HTML readmes the one named does not depend on the file system.
    for (const DirEntry& e : context.list_dir("")) {
        std::string name = utf8_lower(utf8_lossy(e.name));
        if (name == "readme.md") markdown = true;
        if (!shadow && (name == "readme.html" || name == "readme.public.html")) shadow = name;
    }
    if (!markdown || !shadow) return;
    out.push_back({fill("README_SHADOWED: both README.md and {} are in the publish tree. {0} is what renders on the "
                        "page, so edits to README.md will not be visible. Edit {0}, or remove it to fall back to "
                        "README.md.",
                        {*shadow}),
                   Level::warning});
}

}  // namespace orik::core::lint::rules
