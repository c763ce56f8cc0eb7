// Agent-skill delivery: finding a package's skill units, putting them in the
// skills root, adopting identical copies and reporting collisions.
#include "commands/pkg/install/skills.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "access/dir_list.hpp"
#include "access/entry_identity.hpp"
#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/ownership.hpp"
#include "access/refusal.hpp"
#include "access/resolve_below.hpp"
#include "access/tree_copy.hpp"
#include "core/state.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

namespace {

// What stands at `relative` below the module, links staying inside followed.
mode_t kind_in(int module, const std::string& relative) {
    UniqueFd fd = open_beneath(module, relative, O_PATH);
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}
bool is_file(int module, const std::string& relative) { return kind_in(module, relative) == S_IFREG; }
bool is_dir(int module, const std::string& relative) { return kind_in(module, relative) == S_IFDIR; }

std::string read_in(int module, const std::string& relative) {
    UniqueFd fd = open_beneath(module, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    try {
        return read_to_end(fd.get());
    } catch (const Error&) {
        return "";
    }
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

// The names in the directory `relative` below the module ("" for the module
// itself), links staying inside followed, sorted by bytes; none where it is
// no directory that can be read.
std::vector<std::string> names_in(int module, const std::string& relative) {
    std::vector<std::string> names;
    for (DirEntry& e : list_sorted(open_beneath(module, relative, O_RDONLY | O_DIRECTORY).release()))
        names.push_back(std::move(e.name));
    return names;
}

// Where the package's entry `source` stands below the module, found as the
// units were (links staying inside followed): the directory that holds it
// and its name there, from where it is copied or compared with no link
// followed.
struct Source {
    UniqueFd dir;
    std::string name;
    // The path below the module of the directory holding it, for messages.
    std::string below;
};
Source source_in(int module, const std::string& source) {
    Resolved found = resolve_below(module, source, {.links = Links::beneath, .flags = O_PATH, .parent = true});
    if (!found.parent) throw_errno(found.error ? found.error : EISDIR);
    if (!found) throw_errno(found.error);
    const std::size_t cut = source.rfind('/');
    return Source{std::move(found.parent), std::move(found.name), cut == std::string::npos ? "" : source.substr(0, cut)};
}

// A skill is copied only from the user's own files: under a umask that lets
// others write, the module's directories are theirs to add to.
void require_own(const std::string& path, const struct stat& st) {
    if (is_users_own(st)) return;
    throw refused(orik::Refusal{.what = orik::Refusal::What::theirs,
                                .place = path,
                                .owner = st.st_uid,
                                .because = "a skill is copied only from files of yours",
                                .remedies = {orik::remedy::install_where_shut()}});
}

// Copies the package's entry `source` into the open directory `into`, as
// `name` or, with an empty name, its entries as the directory's own.
void copy_skill_entry(int module, const std::string& source, int into, const std::string& name) {
    const Source from = source_in(module, source);
    const TreeCopy how{.keeps = Keeps::bits, .at = from.below, .judge = require_own};
    copy_tree(from.dir.get(), from.name, into, name, how);
}

// Whether the package's entry `source` and the entry `target` of the open
// directory `dir` in the skills root hold the same, no link followed. Only
// the user's own entries there, and root's, count: another user's, however
// alike, are theirs.
bool same_as_package(int module, const std::string& source, int dir, const std::string& target) {
    try {
        const Source from = source_in(module, source);
        return same_tree(from.dir.get(), from.name, dir, target, users_or_roots);
    } catch (const Error&) {
        return false;
    }
}

std::string join_shown(const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    for (const std::string& n : names) shown.push_back(utf8_lossy(n));
    return fmt::format("{}", fmt::join(shown, ", "));
}

bool unit_identical(int module, const SkillUnit& unit, int root) {
    if (unit.entries.size() == 1 && unit.entries[0].second.empty())
        return same_as_package(module, unit.entries[0].first, root, unit.name);
    // The unit's directory itself, the user's own, holding the entries'
    // names and nothing else.
    UniqueFd target = resolve_fd(root, unit.name, {.last = AtLast::kept, .flags = O_RDONLY | O_DIRECTORY});
    struct stat st{};
    if (!target || ::fstat(target.get(), &st) != 0 || !users_or_roots(st)) return false;
    std::vector<std::string> wanted, found;
    for (const auto& [source, name] : unit.entries) wanted.push_back(name);
    std::sort(wanted.begin(), wanted.end());
    for (DirEntry& e : list_sorted_in(target.get())) found.push_back(std::move(e.name));
    if (wanted != found) return false;
    for (const auto& [source, name] : unit.entries)
        if (!same_as_package(module, source, target.get(), name)) return false;
    return true;
}

}  // namespace

std::vector<std::string> referenced_root_entries(int module, const std::string& type) {
    std::string skill_md = read_in(module, "SKILL.md");
    // Listed in name order.
    std::vector<std::string> kept;
    for (std::string& name : names_in(module, "")) {
        if (!is_dir(module, name)) continue;
        if (never_referenced().count(name) || name.starts_with('.')) continue;
        bool wanted = (type == "skill" && skill_type_dirs().count(name)) || skill_md.find(name) != std::string::npos;
        if (wanted) kept.push_back(std::move(name));
    }
    return kept;
}

std::vector<SkillUnit> package_skill_units(int module, const std::string& type, const std::string& slug,
                                           std::vector<std::string>* skipped) {
    std::vector<SkillUnit> units;
    if (module < 0) return units;
    bool root_skill = is_file(module, "SKILL.md");
    if (root_skill && is_file(module, ".claude-plugin/plugin.json")) {
        SkillUnit unit{slug, {{"SKILL.md", "SKILL.md"}, {".claude-plugin", ".claude-plugin"}}};
        if (is_dir(module, "skills")) unit.entries.emplace_back("skills", "skills");
        for (const std::string& name : referenced_root_entries(module, type)) unit.entries.emplace_back(name, name);
        units.push_back(std::move(unit));
        return units;
    }
    for (const std::string& name : names_in(module, "skills")) {
        if (!is_file(module, "skills/" + name + "/SKILL.md")) continue;
        if (!utf8_valid(name)) {
            if (skipped) skipped->push_back(utf8_lossy(name));
            continue;
        }
        // The program's own entries in the skills root have such forms: a
        // later run would remove the skill as one a killed run left, or lay
        // it over one the user was told to keep.
        if (core::state::is_program_entry_name(name))
            bail("refusing skill '{}': its name has the form of the names orik-wiki gives its own entries there", name);
        units.push_back(SkillUnit{name, {{"skills/" + name, ""}}});
    }
    if (root_skill) {
        SkillUnit unit{slug, {{"SKILL.md", "SKILL.md"}}};
        for (const std::string& name : referenced_root_entries(module, type)) unit.entries.emplace_back(name, name);
        units.push_back(std::move(unit));
    }
    return units;
}

namespace {

std::string delivering(const std::string& name) { return fmt::format("delivering skill '{}'", utf8_lossy(name)); }

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// What becomes of a unit at its name in the skills root: delivered where
// nothing stands there, or where this package delivered it before and the
// entry there is the user's; else compared, and adopted where the user's
// own entry there holds just what the package ships and the package's
// install script put it there; another user's entry is never the
// package's, and is left as it stands.
enum class AtName : unsigned char { deliver, compare, leave };
AtName at_name(change::SkillsRoot& root, const std::string& name, bool ours) {
    switch (root.standing(name)) {
        case change::SkillsRoot::Standing::nothing: return AtName::deliver;
        case change::SkillsRoot::Standing::users: return ours ? AtName::deliver : AtName::compare;
        case change::SkillsRoot::Standing::theirs: return AtName::leave;
    }
    return AtName::leave;
}

}  // namespace

SkillsBefore skills_before_scripts(int module, const std::string& type, const std::string& slug,
                                   change::SkillsRoot& root) {
    SkillsBefore before;
    const int dir = root.fd();
    for (const SkillUnit& unit : package_skill_units(module, type, slug))
        before[unit.name] = dir < 0 ? std::nullopt : entry_identity(dir, unit.name);
    return before;
}

void check_deliverable(int module, const std::string& type, const std::string& slug, change::SkillsRoot& root,
                       const std::vector<std::string>& previously_delivered) {
    for (const SkillUnit& unit : package_skill_units(module, type, slug))
        if (at_name(root, unit.name, listed(previously_delivered, unit.name)) == AtName::deliver) {
            with_context(delivering(unit.name), [&] {
                root.made();
                root.swaps();
            });
            return;
        }
}

SkillReconcile reconcile_package_skills(int module, const std::string& type, const std::string& slug,
                                        change::SkillsRoot& root, const std::vector<std::string>& previously_delivered,
                                        change::SkillChange& change, const SkillsBefore* before_scripts) {
    SkillReconcile r;
    std::vector<SkillUnit> units = package_skill_units(module, type, slug, &r.skipped);
    // An identical entry at a unit's name is the package's only where its
    // install script put it there: another prefix's delivery of the same
    // package, which that prefix records and will remove, or a change a run
    // killed elsewhere may yet undo, holds the same bytes.
    std::optional<std::set<std::string>> changing;
    auto laid_by_script = [&](const std::string& name) {
        if (!before_scripts) return false;
        auto before = before_scripts->find(name);
        if (before == before_scripts->end()) return false;
        std::optional<std::string> now = entry_identity(root.fd(), name);
        if (!now || *now == before->second) return false;
        if (!changing) changing = root.changing();
        return !changing->count(name);
    };
    std::set<std::string> unit_names;
    for (const SkillUnit& unit : units) {
        unit_names.insert(unit.name);
        const AtName at = at_name(root, unit.name, listed(previously_delivered, unit.name));
        with_context(delivering(unit.name), [&] {
            if (at == AtName::deliver) {
                change.put(unit.name, [&](int built) {
                    for (const auto& [source, name] : unit.entries) copy_skill_entry(module, source, built, name);
                });
                r.delivered.push_back(unit.name);
            } else if (at == AtName::compare && unit_identical(module, unit, root.fd())) {
                if (laid_by_script(unit.name)) {
                    r.adopted.push_back(unit.name);
                    r.delivered.push_back(unit.name);
                } else {
                    r.alike.push_back(unit.name);
                    r.collisions.push_back(unit.name);
                }
            } else {
                if (at == AtName::leave) r.theirs.push_back(unit.name);
                r.collisions.push_back(unit.name);
            }
        });
    }
    for (const std::string& name : previously_delivered) {
        // Names come from the state file; one that is not a plain entry name
        // would reach the skills root itself or beyond it, and one of the
        // program's own forms is no skill.
        if (unit_names.count(name) || !is_name_below(name) || core::state::is_program_entry_name(name)) continue;
        // Another user's entry laid at the name since is theirs, not the
        // package's to take: the package's is gone all the same.
        if (root.standing(name) != change::SkillsRoot::Standing::theirs)
            with_context(fmt::format("removing skill '{}'", utf8_lossy(name)), [&] { change.drop(name); });
        r.removed.push_back(name);
    }
    for (auto* list : {&r.delivered, &r.adopted, &r.collisions, &r.removed, &r.alike, &r.theirs})
        std::sort(list->begin(), list->end());
    return r;
}

Hints skill_reconcile_hints(const std::string& package_name, const SkillReconcile& r) {
    Hints hints;
    for (const std::string& name : r.collisions) {
        const std::string shown = utf8_lossy(name);
        if (listed(r.theirs, name))
            hints.push_back(Hint::warn("SKILL_COLLISION",
                                       fmt::format("skill '{}' already exists as another user's entry and wasn't "
                                                   "delivered by {}; left it untouched",
                                                   shown, package_name))
                                .with_action("it stays theirs: have them remove it, then install again to have the "
                                             "package's delivered"));
        else if (listed(r.alike, name))
            hints.push_back(
                Hint::warn("SKILL_COLLISION",
                           fmt::format("skill '{}' is already in place byte-identical, but nothing shows that {} put "
                                       "it there (it was there before any install script of the package ran, or a run "
                                       "not yet settled is changing it); left it untouched and unrecorded",
                                       shown, package_name))
                    .with_action("another prefix's install of the package may have delivered it, and removes it with "
                                 "that package; if it is not that, nor a copy of yours to keep, remove it and install "
                                 "again to have it delivered and recorded"));
        else
            hints.push_back(
                Hint::warn("SKILL_COLLISION",
                           fmt::format("skill '{}' already exists with different content and wasn't delivered by {}; "
                                       "left it untouched",
                                       shown, package_name))
                    .with_action("namespace skills by their owning package (e.g. bq25792-usage) to avoid clashes; if "
                                 "this is the package's own install-script copy that has drifted, republish so the "
                                 "tarball and script agree"));
    }
    if (!r.delivered.empty())
        hints.push_back(Hint::info("SKILLS_DELIVERED", fmt::format("{} installed {} skill(s) to ~/.claude/skills: {}",
                                                                   package_name, r.delivered.size(), join_shown(r.delivered))));
    if (!r.adopted.empty())
        hints.push_back(Hint::info(
            "SKILLS_ADOPTED",
            fmt::format("{} skill(s) were already in place byte-identical (the package's install script put them "
                        "there); recorded as delivered so upgrades and uninstall manage them: {}",
                        r.adopted.size(), join_shown(r.adopted))));
    if (!r.removed.empty())
        hints.push_back(Hint::info("SKILLS_REMOVED", fmt::format("{} removed {} skill(s) this version dropped: {}",
                                                                 package_name, r.removed.size(), join_shown(r.removed))));
    return hints;
}

}  // namespace orik::commands::pkg::install
