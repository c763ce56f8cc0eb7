#pragma once
// Delivery of the agent skills a package carries into the assistant's
// per-user skills directory.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "hints/hint.hpp"

namespace orik::commands::pkg::install {

// One deliverable skill: its directory name under the skills root and what
// fills it, as (source, target name) pairs; an empty target name means the
// source directory's contents become the unit's contents.
struct SkillUnit {
    std::string name;
    std::vector<std::pair<std::filesystem::path, std::string>> entries;
};

// The outcome of one delivery; each list sorted by bytes.
struct SkillReconcile {
    std::vector<std::string> delivered;   // copied, replaced or adopted
    std::vector<std::string> adopted;     // already identical, recorded without copying
    std::vector<std::string> collisions;  // someone else's directory, left alone
    std::vector<std::string> removed;     // dropped by this version
};

std::vector<SkillUnit> package_skill_units(const std::filesystem::path& module_dir, const std::string& type,
                                           const std::string& slug);
// Root directories a root SKILL.md needs beside it, sorted.
std::vector<std::filesystem::path> referenced_root_entries(const std::filesystem::path& module_dir,
                                                           const std::string& type);
SkillReconcile reconcile_package_skills(const std::filesystem::path& module_dir, const std::string& type,
                                        const std::string& slug, const std::filesystem::path& skills_root,
                                        const std::vector<std::string>& previously_delivered);
// Same names and same bytes, recursively.
bool paths_equivalent(const std::filesystem::path& a, const std::filesystem::path& b);
Hints skill_reconcile_hints(const std::string& package_name, const SkillReconcile& result);

}  // namespace orik::commands::pkg::install
