/*
 * Declares the functions that the table of families points at, all with one signature so that a
 * single loop can call them. An entry reads the package through the shared Context and reports
 * only by appending to the vector it is given, which is fresh for each call. An entry that throws
 * ends only itself. A new family needs a declaration here, a row in the table and a larger array
 * size there.
 */
#pragma once
// The entry of each rule family, one per file in this folder. The table in
// ../rules.cpp names them in the order they run.
#include <vector>

#include "core/lint/context.hpp"
#include "core/lint/lint.hpp"

namespace orik::core::lint::rules {

void readme(const Context& context, std::vector<Finding>& out);
// Checks literal names only and can give one finding for each entry of the array.
void files_entries(const Context& context, std::vector<Finding>& out);
void skill_frontmatter(const Context& context, std::vector<Finding>& out);
void skill_version(const Context& context, std::vector<Finding>& out);
void secrets(const Context& context, std::vector<Finding>& out);
void install_symlink(const Context& context, std::vector<Finding>& out);
void prompt_injection(const Context& context, std::vector<Finding>& out);
void tags(const Context& context, std::vector<Finding>& out);
void hero(const Context& context, std::vector<Finding>& out);
void readme_images(const Context& context, std::vector<Finding>& out);
void readme_video(const Context& context, std::vector<Finding>& out);
void hero_billboard(const Context& context, std::vector<Finding>& out);
// Runs for components only, and stays silent when the manifest confirms a partial component.
void component_artefacts(const Context& context, std::vector<Finding>& out);
void viewer_3d(const Context& context, std::vector<Finding>& out);
void hero_in_readme(const Context& context, std::vector<Finding>& out);
// Sums up all matches in one warning, as deps_undeclared does.
void binary_in_repo(const Context& context, std::vector<Finding>& out);
void pkg_vs_release(const Context& context, std::vector<Finding>& out);
void title_is_slug(const Context& context, std::vector<Finding>& out);
void readme_shadowed(const Context& context, std::vector<Finding>& out);
void deps_undeclared(const Context& context, std::vector<Finding>& out);
void license_visibility(const Context& context, std::vector<Finding>& out);
void interface_linter(const Context& context, std::vector<Finding>& out);
void discovery(const Context& context, std::vector<Finding>& out);
void skill_tiers(const Context& context, std::vector<Finding>& out);
// Gives one warning for each file, unlike the rules that gather their matches into a single
// message.
void executables(const Context& context, std::vector<Finding>& out);
void hero_not_in_files(const Context& context, std::vector<Finding>& out);
void sheets_manifest(const Context& context, std::vector<Finding>& out);
void heavy_glb(const Context& context, std::vector<Finding>& out);
void noncanonical_host(const Context& context, std::vector<Finding>& out);
void page_json_ignored(const Context& context, std::vector<Finding>& out);

}  // namespace orik::core::lint::rules
