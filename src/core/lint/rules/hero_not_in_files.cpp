// HERO_NOT_IN_FILES: a hero the "files" allowlist leaves out of the tarball.
#include "core/lint/rules/families.hpp"
#include "core/tarball.hpp"
#include "util/regex.hpp"

namespace orik::core::lint::rules {

// Warns about each declared hero file that exists in the package but is matched by no entry of the
// files[] list. It runs only when package.json has both a files array and a hero object. The hero
// paths come from tarball::hero_asset_paths and the patterns from tarball::compile_file_globs, and
// every path is tried against the patterns until its fate is known.
void hero_not_in_files(const Context& context, std::vector<Finding>& out) {
    const Json& json = context.json();
    if (!json.is_object()) return;
    auto files = json.find("files");
    auto hero = json.find("hero");
    if (files == json.end() || !files->is_array() || hero == json.end() || !hero->is_object()) return;
    std::vector<std::string> heroes = tarball::hero_asset_paths(json);
    if (heroes.empty()) return;
    std::vector<std::string> entries;
    // Entries that are not strings are dropped. An empty list leaves no patterns, so every hero
    // that exists is reported.
    for (const Json& entry : *files)
        if (entry.is_string()) entries.push_back(entry.get<std::string>());
    std::vector<Regex> globs = tarball::compile_file_globs(entries);
    for (const std::string& path : heroes) {
        // A hero that is not on disk is passed over, as no allowlist entry could ship it.
        if (!context.stat(path)) continue;
        bool shipped = false;
        for (const Regex& glob : globs)
            if (glob && regex_search(*glob, path)) shipped = true;
        if (shipped) continue;
        out.push_back({fill("HERO_NOT_IN_FILES: hero \"{}\" is declared but the files[] allowlist does not match it, "
                            "so the tarball ships without it (dropped before the media policy even sees it, "
                            "excluded_media stays empty). A NEW page's first publish then fails VISTA_FORGE_REQUIRED "
                            "with no hero at all. Add \"{0}\" or its folder glob to files[].",
                            {path}),
                       Level::warning});
    }
}

}  // namespace orik::core::lint::rules
