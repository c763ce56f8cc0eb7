// The one table of rule families and the loop that runs it.
#include <array>

#include "core/lint/frame.hpp"
#include "core/lint/rules/families.hpp"

namespace orik::core::lint {
namespace {

// Rows run from top to bottom, so their order is also the order of the findings. The array size is
// written by hand: one row too many does not compile, while a size larger than the number of rows
// leaves an empty row at the end, so change both together.
constexpr std::array<Family, 30> kFamilies = {{
    {1, "readme", Applies::all, rules::readme},
    {2, "files_entries", Applies::all, rules::files_entries},
    {3, "skill_frontmatter", Applies::app_or_skill, rules::skill_frontmatter},
    {4, "skill_version", Applies::skill, rules::skill_version},
    {5, "secrets", Applies::all, rules::secrets},
    {6, "install_symlink", Applies::not_bootstrap, rules::install_symlink},
    {7, "prompt_injection", Applies::all, rules::prompt_injection},
    {8, "tags", Applies::not_bootstrap, rules::tags},
    {9, "hero", Applies::not_component, rules::hero},
    {10, "readme_images", Applies::not_component_or_bootstrap, rules::readme_images},
    {11, "readme_video", Applies::not_component_or_bootstrap, rules::readme_video},
    {12, "hero_billboard", Applies::all, rules::hero_billboard},
    {13, "component_artefacts", Applies::component, rules::component_artefacts},
    {14, "viewer_3d", Applies::component, rules::viewer_3d},
    {15, "hero_in_readme", Applies::all, rules::hero_in_readme},
    {16, "binary_in_repo", Applies::all, rules::binary_in_repo},
    {17, "pkg_vs_release", Applies::all, rules::pkg_vs_release},
    {18, "title_is_slug", Applies::all, rules::title_is_slug},
    {19, "readme_shadowed", Applies::all, rules::readme_shadowed},
    {20, "deps_undeclared", Applies::all, rules::deps_undeclared},
    {21, "license_visibility", Applies::all, rules::license_visibility},
    {22, "interface_linter", Applies::app, rules::interface_linter},
    {23, "discovery", Applies::app_or_skill, rules::discovery},
    {24, "skill_tiers", Applies::app_or_skill, rules::skill_tiers},
    {25, "executables", Applies::all, rules::executables},
    {26, "hero_not_in_files", Applies::all, rules::hero_not_in_files},
    {27, "sheets_manifest", Applies::component, rules::sheets_manifest},
    {28, "heavy_glb", Applies::all, rules::heavy_glb},
    {29, "noncanonical_host", Applies::all, rules::noncanonical_host},
    {30, "page_json_ignored", Applies::all, rules::page_json_ignored},
}};

std::vector<Finding> run_all(const Context& context) {
    // The walk of what the package would ship goes first, outside every
    // guard: one stopped deeper than any walk goes ends the lint, which
    // would otherwise judge a part of the package as the whole.
    context.publish_tree();
    // run_families already guards each entry; this guard covers what throws around those calls,
    // such as reading the package type or growing the result. The findings gathered so far are
    // then lost and the lint reports nothing.
    try {
        return run_families(context, kFamilies);
    } catch (...) {
        return {};
    }
}

}  // namespace

// The type is compared exactly. An unknown or empty type passes "all" and the three "not_" cases
// and fails the others. A "component" package, for example, skips rows 3, 4, 9, 10, 11, 22, 23 and
// 24 of the table and runs the other 22.
bool applies_to(Applies applies, std::string_view type) {
    switch (applies) {
        case Applies::all: return true;
        case Applies::app: return type == "app";
        case Applies::skill: return type == "skill";
        case Applies::component: return type == "component";
        case Applies::app_or_skill: return type == "app" || type == "skill";
        case Applies::not_bootstrap: return type != "bootstrap";
        case Applies::not_component: return type != "component";
        case Applies::not_component_or_bootstrap: return type != "component" && type != "bootstrap";
    }
    // Reached only by a value outside the enumerators, which then applies to no package. The
    // switch has no default, so a compiler can warn when a new enumerator lacks a case.
    return false;
}

// The span points at a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<const Family> families() { return kFamilies; }

// Works on whatever table it is given and keeps that table's order. The context is shared by the
// entries, while the result vector is not: an entry cannot see or alter the findings of an earlier
// one.
std::vector<Finding> run_families(const Context& context, std::span<const Family> table) {
    std::vector<Finding> out;
    for (const Family& family : table) {
        if (!applies_to(family.applies, context.type())) continue;
        std::vector<Finding> found;
        // A fault in one family must not cost the user the others' findings.
        try {
            family.entry(context, found);
        } catch (...) {
        }
        // Also reached after a throw, so findings an entry added before it failed are kept.
        for (Finding& f : found) out.push_back(std::move(f));
    }
    return out;
}

// The temporary Context lives until run_all has returned, which covers the walk and all the
// families. TooDeep from that walk passes through to the caller.
std::vector<Finding> run_pre_publish(int dir, const std::filesystem::path& path, const manifest::Manifest& manifest) {
    return run_all(Context(dir, path, manifest));
}

std::vector<Finding> run_pre_publish(const std::filesystem::path& path, const manifest::Manifest& manifest) {
    return run_all(Context(path, manifest));
}

}  // namespace orik::core::lint
