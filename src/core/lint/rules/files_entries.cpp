// "files" entries that match nothing on disk or name a bare directory.
#include "core/lint/rules/families.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr std::string_view kMissing =
    "files entry \"{}\" matches nothing on disk, so it will be silently omitted from the tarball.";
constexpr std::string_view kBareDirectory =
    "files entry \"{}\" is a directory, but the 'files' allowlist is glob-based: a bare directory name matches none "
    "of its contents and would ship an empty/partial tarball. Use \"{}/**\".";

}  // namespace

void files_entries(const Context& context, std::vector<Finding>& out) {
    const Json& json = context.json();
    if (!json.is_object()) return;
    auto files = json.find("files");
    if (files == json.end() || !files->is_array()) return;
    for (const Json& element : *files) {
        if (!element.is_string()) continue;
        const std::string& entry = element.get_ref<const std::string&>();
        // The packer matches globs itself; only literal names can be checked here.
        if (entry.find_first_of("*?") != std::string::npos) continue;
        std::string_view bare = entry;
        while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
        // Joined as text: "" and "/" both name the package directory itself.
        std::optional<FileStat> found = context.stat(bare);
        if (!found) {
            out.push_back({fill(kMissing, {entry}), Level::warning});
        } else if (found->kind == EntryKind::directory) {
            out.push_back({fill(kBareDirectory, {entry, std::string(bare)}), Level::error});
        }
    }
}

}  // namespace orik::core::lint::rules
