#pragma once
// Delivery of the agent skills a package carries into the assistant's
// per-user skills directory. The package side is read through the module
// directory the run holds open; the skills side through the skills root,
// held open from its first use.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/pkg/change/skills_root.hpp"
#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::install {

// One deliverable skill: its directory name under the skills root (the
// bytes of the package's name for it) and what fills it, as (source below
// the module directory, target name) pairs; an empty target name means the
// source directory's contents become the unit's contents.
struct SkillUnit {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};

// The skill units of the module directory open as `module`, by name bytes.
// A unit whose name is not UTF-8 cannot be recorded in .installed.json (nor
// removed by a later uninstall): it is left out, its name as shown added to
// `skipped`. One with a name of the program's own forms
// (core::state::is_program_entry_name) is refused (the slug, a root skill's
// name, is refused with the package's coordinates).
std::vector<SkillUnit> package_skill_units(int module, const std::string& type, const std::string& slug,
                                           std::vector<std::string>* skipped = nullptr);
// Root directories a root SKILL.md needs beside it, by name bytes, sorted.
std::vector<std::string> referenced_root_entries(int module, const std::string& type);

// The outcome of one delivery; each list sorted by bytes.
struct SkillReconcile {
    std::vector<std::string> delivered;   // copied, replaced or adopted
    std::vector<std::string> adopted;     // put there by its install script, identical, recorded without copying
    std::vector<std::string> collisions;  // an entry that is not the package's, left alone
    std::vector<std::string> removed;     // dropped by this version
    std::vector<std::string> skipped;     // names .installed.json cannot hold, as shown
    // Of the collisions: those holding just what the package ships, yet not
    // known to be its own (there before its install script ran, or changed by
    // another run not yet settled); and another user's entries.
    std::vector<std::string> alike;
    std::vector<std::string> theirs;
};

// What stood at the names of a package's skills in the skills root, by
// identity (none where nothing did), before its install scripts ran: an
// entry found there afterwards holding just what the package ships is taken
// for the package's only where the script put it there.
using SkillsBefore = std::map<std::string, std::optional<std::string>>;
SkillsBefore skills_before_scripts(int module, const std::string& type, const std::string& slug,
                                   change::SkillsRoot& root);

// Refuses, as delivering them would, the package's skills where the user
// may not make the skills root or work in it: asked before the package's
// scripts run, since what a script does outside the module is no part of
// an undo. Nothing where no unit would be delivered.
void check_deliverable(int module, const std::string& type, const std::string& slug, change::SkillsRoot& root,
                       const std::vector<std::string>& previously_delivered);

// Delivers the package's units into the skills root and drops the units
// `previously_delivered` names that this version no longer ships, recording
// every change in `change`. A unit found in place, identical, is adopted
// only where `before_scripts` (none: no script ran) shows that the
// package's install script put it there. A failure names the step and the
// skill ("delivering skill 'x': ...").
SkillReconcile reconcile_package_skills(int module, const std::string& type, const std::string& slug,
                                        change::SkillsRoot& root, const std::vector<std::string>& previously_delivered,
                                        change::SkillChange& change, const SkillsBefore* before_scripts = nullptr);
Hints skill_reconcile_hints(const std::string& package_name, const SkillReconcile& result);

}  // namespace orik::commands::pkg::install
