#pragma once
// Delivery of the agent skills a package carries into the assistant's
// per-user skills directory. The package side is read through the module
// directory the run holds open; the skills side through the skills root,
// held open from its first use.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/held_place.hpp"
#include "access/place_error.hpp"
#include "access/swap.hpp"
#include "access/unique_fd.hpp"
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

// <home>/.claude/skills, held open from the first use that finds it or
// makes it, below the home as BelowGiven holds it: another user's link on
// the way refuses every use that would go into it. A run's changes there are swaps (access/swap.hpp) in a private
// directory of its own in it (made on first need): what a delivery replaces
// or drops waits there until the run ends, so that the delivery can be
// undone until then, and after a kill by the next run (settle).
class SkillsRoot {
public:
    SkillsRoot();
    // Where it is; nothing without a home directory, where the working
    // directory (someone else's, perhaps) is no stand-in.
    const std::optional<std::filesystem::path>& path() const { return path_; }
    // The same for a step that cannot do without it: without a home it
    // fails, naming what to set.
    const std::filesystem::path& known_path() const;
    // Whether the skills an installed-state entry records as delivered lie
    // in this root. A prefix several users share keeps one entry for a
    // package while each user's skills lie in their own home: names another
    // home received are not this run's to replace or remove (a skill of that
    // name here is the user's own). An entry that names no root was written
    // where there was only one. Told by the path alone (the recorded one may
    // be anyone's to name), so one home reached by two spellings counts as
    // two.
    bool delivered_here(const Json& entry) const;
    // The member of an entry naming the root its skills were delivered to,
    // and the recorded root of `entry`, when it names one.
    static constexpr const char* kDeliveredTo = "skills_dir";
    static std::optional<std::string> delivered_to(const Json& entry);
    // The root, or -1 when it does not exist (or there is no home). Fails
    // where another user's link stands on the way, naming it.
    int fd();
    // Whether an entry `name` of the root leads to something (links
    // followed: a dangling one leads nowhere).
    bool has(const std::string& name);
    // The root, made with its missing parents first. Fails naming the
    // directory that refused it, whose that is and what to do, or, without
    // a home, what to set.
    int made();
    // The run's swaps in the root (which must exist), with their private
    // directory made. Fails naming the root, whose it is and what to do.
    SwapDir& swaps();
    // Puts the root back in line with the installed state `installed` where
    // runs that were killed left a change to it unrecorded, then removes
    // what those runs left (SwapDir::settle, its warnings said). Only where
    // no one else may rename the user's entries: elsewhere a directory of
    // the user's may have been given the form of a run's. Never fails, and
    // goes through no link of another user's.
    void settle(const Json& installed);

    // The root (which must exist), or its entry `entry`, as a refusal there
    // names it.
    Place place(const std::string& entry = {});
    // The root, or while it is missing the directory it would be made in
    // (its nearest existing ancestor, and the name to make there), as a
    // refusal names it: a place of the run's to cover in one round of
    // advice. No place (fd -1) without a home, or where another user's link
    // stands on the way.
    Place where_made();

private:
    // The run's swaps in the root (which must exist).
    SwapDir& swap_dir();
    // Holds the root again while it is not open: one made meanwhile (by a
    // package's install script, say) is found.
    void look();
    // Whether another user's link on the way kept the root from being held.
    bool refused() const { return held_ && held_->others(); }

    std::optional<BelowGiven> given_;
    std::optional<std::filesystem::path> path_;
    UniqueFd fd_;
    std::unique_ptr<SwapDir> swaps_;
    std::unique_ptr<HeldPlace> held_;  // the root as last looked for, for made() and where_made()
};

// <home>/.claude/skills, as SkillsRoot holds it; nothing without a home.
std::optional<BelowGiven> user_skills_root();

// The places below the home a run that may deliver skills writes in beside
// the prefix, whose ways are judged with the prefix's before anything is
// made (see HeldPrefix): the skills directory.
std::vector<BelowGiven> beside_the_prefix();

// The outcome of one delivery; each list sorted by bytes.
struct SkillReconcile {
    std::vector<std::string> delivered;   // copied, replaced or adopted
    std::vector<std::string> adopted;     // already identical, recorded without copying
    std::vector<std::string> collisions;  // someone else's directory, left alone
    std::vector<std::string> removed;     // dropped by this version
    std::vector<std::string> skipped;     // names .installed.json cannot hold, as shown
};

// What one package's delivery changed in the skills root, until the run
// records it: each unit is built in a swap of the root's and put in place of
// whatever has its name, and what it replaced, or what the version dropped,
// waits in the swap. Undone, what it placed goes and what it moved comes
// back. Each swap records the package and the version the installed state
// names for it, so that a run killed before the installed state recorded
// the change leaves what the next run needs to undo it (SkillsRoot::settle).
class SkillChange {
public:
    // For the package `package`, of which the installed state records
    // `recorded_version` (nothing: it is not installed).
    SkillChange(SkillsRoot& root, const std::string& package, const std::optional<std::string>& recorded_version);

    // Builds the unit from the module's files and puts it in place of
    // whatever has its name. Fails with the reason; the root then stays as
    // it was before this call.
    void deliver(int module, const SkillUnit& unit);
    // Takes the directory `name` out of the root, when it is there.
    void drop(const std::string& name);
    // Undoes every swap, newest first; the sentences that say where what
    // could not go back is kept.
    std::vector<std::string> undo();
    // Closes what its swaps hold open until undo() needs it again: a run
    // keeps a change for each package it installed until it has recorded
    // them all, and must not hold descriptors in proportion.
    void park();

private:
    SkillsRoot& root_;
    std::string record_;
    std::vector<std::unique_ptr<Swap>> swaps_;
};

// Refuses, as delivering them would, the package's skills where the user
// may not make the skills root or work in it: asked before the package's
// scripts run, since what a script does outside the module is no part of
// an undo. Nothing where no unit would be delivered.
void check_deliverable(int module, const std::string& type, const std::string& slug, SkillsRoot& root,
                       const std::vector<std::string>& previously_delivered);

// Delivers the package's units into the skills root and drops the units
// `previously_delivered` names that this version no longer ships, recording
// every change in `change`. A failure names the step and the skill
// ("delivering skill 'x': ...").
SkillReconcile reconcile_package_skills(int module, const std::string& type, const std::string& slug, SkillsRoot& root,
                                        const std::vector<std::string>& previously_delivered, SkillChange& change);
Hints skill_reconcile_hints(const std::string& package_name, const SkillReconcile& result);

// Copying and comparing trees (skill_tree.cpp). A module's side is reached
// below it (links staying inside followed), the skills root's side as it
// stands (links followed: the user's own directory).
//
// Copies what `source` names below `module` into the open directory `into`
// (as `name`, or its contents when `name` is empty): directories made with
// the bits 0777 less the umask, files with their source's. Follows a link
// the user running owns, as far as it stays in the module; refuses any
// entry of another user. Fails with the bare reason.
void copy_skill_entry(int module, const std::string& source, int into, const std::string& name);
// Whether what `source` names below `module` and the entry `target` of the
// open directory `root` hold the same names and bytes, recursively.
bool same_tree(int module, const std::string& source, int root, const std::string& target);
// The names in the open directory `dir`'s entry `name` (itself when empty),
// sorted by bytes; empty when it is no readable directory.
std::vector<std::string> names_in_dir(int dir, const std::string& name);

}  // namespace orik::commands::pkg::install
