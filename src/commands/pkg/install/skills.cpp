// Agent-skill delivery: finding a package's skill units, copying them into
// the skills root, adopting identical copies and reporting collisions.
#include "commands/pkg/install/skills.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/pkg/install/internal.hpp"
#include "util/dir_list.hpp"
#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/path_parts.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The names in a directory, invalid UTF-8 replaced; sorted after the
// replacement, which can change their order.
std::vector<std::string> sorted_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const DirEntry& e : list_sorted(dir)) names.push_back(utf8_lossy(e.name));
    std::sort(names.begin(), names.end());
    return names;
}

const std::set<std::string>& never_referenced() {
    static const std::set<std::string> names = {
        ".git",         "skills",       "SKILL.md",    "page.json",   "README.md",      "generated",
        "install.sh",   "readme.html",  "screenshots", "uninstall.sh", "package.json",  "node_modules",
        ".claude-plugin", "readme.public.html"};
    return names;
}

const std::set<std::string>& skill_type_dirs() {
    static const std::set<std::string> names = {"docs", "assets", "scripts", "examples", "reference", "templates",
                                                "references"};
    return names;
}

std::string join(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

bool unit_identical(const SkillUnit& unit, const fs::path& target) {
    if (unit.entries.size() == 1 && unit.entries[0].second.empty())
        return paths_equivalent(unit.entries[0].first, target);
    std::vector<std::string> wanted;
    for (const auto& [source, name] : unit.entries) wanted.push_back(name);
    std::sort(wanted.begin(), wanted.end());
    if (wanted != sorted_names(target)) return false;
    for (const auto& [source, name] : unit.entries)
        if (!paths_equivalent(source, target / name)) return false;
    return true;
}

void deliver(const SkillUnit& unit, const fs::path& target) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) {
        fs::remove_all(target, ec);
        if (ec) throw_errno(ec.value());
    }
    create_dirs(target);
    for (const auto& [source, name] : unit.entries) {
        if (name.empty()) {
            copy_dir_all(source, target);
        } else if (is_dir(source)) {
            copy_dir_all(source, target / name);
        } else {
            fs::copy_file(source, target / name, fs::copy_options::overwrite_existing, ec);
            if (ec) throw_errno(ec.value());
        }
    }
}

}  // namespace

fs::path user_skills_root() {
    return home_dir().value_or(fs::path(".")) / ".claude" / "skills";
}

std::vector<fs::path> referenced_root_entries(const fs::path& module_dir, const std::string& type) {
    std::string skill_md = try_read_file(module_dir / "SKILL.md").value_or("");
    // Listed in name order, which is the order of their paths.
    std::vector<fs::path> kept;
    for (const DirEntry& e : list_sorted(module_dir)) {
        fs::path p = module_dir / e.name;
        if (!is_dir(p)) continue;
        std::string name = utf8_lossy(e.name);
        if (never_referenced().count(name) || name.rfind('.', 0) == 0) continue;
        bool wanted = (type == "skill" && skill_type_dirs().count(name)) || skill_md.find(name) != std::string::npos;
        if (wanted) kept.push_back(std::move(p));
    }
    return kept;
}

std::vector<SkillUnit> package_skill_units(const fs::path& module_dir, const std::string& type,
                                           const std::string& slug) {
    std::vector<SkillUnit> units;
    bool root_skill = is_file(module_dir / "SKILL.md");
    if (root_skill && is_file(module_dir / ".claude-plugin" / "plugin.json")) {
        SkillUnit unit{slug, {{module_dir / "SKILL.md", "SKILL.md"}, {module_dir / ".claude-plugin", ".claude-plugin"}}};
        if (is_dir(module_dir / "skills")) unit.entries.emplace_back(module_dir / "skills", "skills");
        for (const fs::path& p : referenced_root_entries(module_dir, type)) unit.entries.emplace_back(p, name_of(p));
        units.push_back(std::move(unit));
        return units;
    }
    std::vector<std::string> names;
    for (const DirEntry& e : list_sorted(module_dir / "skills"))
        if (is_file(module_dir / "skills" / e.name / "SKILL.md")) names.push_back(utf8_lossy(e.name));
    // Again after the replacement of invalid UTF-8, as for sorted_names.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) units.push_back(SkillUnit{name, {{module_dir / "skills" / name, ""}}});
    if (root_skill) {
        SkillUnit unit{slug, {{module_dir / "SKILL.md", "SKILL.md"}}};
        for (const fs::path& p : referenced_root_entries(module_dir, type)) unit.entries.emplace_back(p, name_of(p));
        units.push_back(std::move(unit));
    }
    return units;
}

bool paths_equivalent(const fs::path& a, const fs::path& b) {
    if (is_file(a)) {
        if (!is_file(b)) return false;
        auto x = try_read_file(a), y = try_read_file(b);
        return x && y && *x == *y;
    }
    if (is_dir(a) && is_dir(b)) {
        std::vector<std::string> left = sorted_names(a), right = sorted_names(b);
        if (left != right) return false;
        for (const std::string& name : left)
            if (!paths_equivalent(a / name, b / name)) return false;
        return true;
    }
    return false;
}

SkillReconcile reconcile_package_skills(const fs::path& module_dir, const std::string& type, const std::string& slug,
                                        const fs::path& skills_root, const std::vector<std::string>& previously_delivered) {
    SkillReconcile r;
    std::vector<SkillUnit> units = package_skill_units(module_dir, type, slug);
    std::set<std::string> unit_names;
    for (const SkillUnit& unit : units) {
        unit_names.insert(unit.name);
        fs::path target = skills_root / unit.name;
        bool ours = std::find(previously_delivered.begin(), previously_delivered.end(), unit.name) !=
                    previously_delivered.end();
        if (!path_exists(target) || ours) {
            deliver(unit, target);
            r.delivered.push_back(unit.name);
        } else if (unit_identical(unit, target)) {
            r.adopted.push_back(unit.name);
            r.delivered.push_back(unit.name);
        } else {
            r.collisions.push_back(unit.name);
        }
    }
    for (const std::string& name : previously_delivered) {
        // Names come from the state file; one that is not a plain entry name
        // would reach the skills root itself or beyond it.
        if (unit_names.count(name) || !is_name_below(name)) continue;
        remove_quietly(skills_root / name);
        r.removed.push_back(name);
    }
    for (auto* list : {&r.delivered, &r.adopted, &r.collisions, &r.removed}) std::sort(list->begin(), list->end());
    return r;
}

Hints skill_reconcile_hints(const std::string& package_name, const SkillReconcile& r) {
    Hints hints;
    for (const std::string& name : r.collisions)
        hints.push_back(
            Hint::warn("SKILL_COLLISION",
                       fmt::format("skill '{}' already exists with different content and wasn't delivered by {}; left "
                                   "it untouched",
                                   name, package_name))
                .with_action("namespace skills by their owning package (e.g. bq25792-usage) to avoid clashes; if this "
                             "is the package's own install-script copy that has drifted, republish so the tarball and "
                             "script agree"));
    if (!r.delivered.empty())
        hints.push_back(Hint::info("SKILLS_DELIVERED", fmt::format("{} installed {} skill(s) to ~/.claude/skills: {}",
                                                                   package_name, r.delivered.size(), join(r.delivered))));
    if (!r.adopted.empty())
        hints.push_back(Hint::info(
            "SKILLS_ADOPTED",
            fmt::format("{} skill(s) were already in place byte-identical (the package's install script put them "
                        "there); recorded as delivered so upgrades and uninstall manage them: {}",
                        r.adopted.size(), join(r.adopted))));
    if (!r.removed.empty())
        hints.push_back(Hint::info("SKILLS_REMOVED", fmt::format("{} removed {} skill(s) this version dropped: {}",
                                                                 package_name, r.removed.size(), join(r.removed))));
    return hints;
}

void remove_delivered_skills(const fs::path& skills_root, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (is_name_below(name)) remove_quietly(skills_root / name);
}

}  // namespace orik::commands::pkg::install
