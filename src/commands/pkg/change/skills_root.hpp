#pragma once
// The assistant's per-user skills directory as the verbs that deliver and
// remove a package's skills hold it, and the changes they make there until
// the installed state records them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "access/held_place.hpp"
#include "access/place_error.hpp"
#include "access/swap.hpp"
#include "access/unique_fd.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::change {

// <home>/.claude/skills, held open from the first use that finds it or
// makes it, below the home as BelowGiven holds it: another user's link on
// the way refuses every use that would go into it. A run's changes there
// are swaps (access/swap.hpp) in a private directory of its own in it,
// tagged kSkillsTag (made on first need): what a delivery replaces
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
    // What stands at the entry `name` of the root: nothing (nor a link of
    // the user's or root's leading nowhere), an entry of the user's, root's
    // or the root's owner's (through the user's and root's links), or
    // another user's entry or link, which is never gone through and never a
    // package's.
    enum class Standing : unsigned char { nothing, users, theirs };
    Standing standing(const std::string& name);
    // The root, made with its missing parents first. Fails naming the
    // directory that refused it, whose that is and what to do, or, without
    // a home, what to set.
    int made();
    // The run's swaps in the root (which must exist), with their private
    // directory made. Fails naming the root, whose it is and what to do.
    SwapDir& swaps();
    // Puts the root back in line with the installed state `installed` of
    // the prefix whose identity is `prefix` where runs there that were
    // killed left a change to it unrecorded, then removes what those runs
    // left (settle_swaps, its warnings said); what runs in other prefixes
    // left stays for them. Only where no one else may rename the user's
    // entries: elsewhere a directory of the user's may have been given the
    // form of a run's. Never fails, and goes through no link of another
    // user's.
    void settle(const std::string& prefix, const Json& installed);
    // The names in the root that runs' changes not yet settled are about
    // (names_runs_are_changing): this run's, a live run's, or a killed run's
    // in another prefix, which that prefix may yet undo. What stands at one
    // of them is no package's to take for its own.
    std::set<std::string> changing();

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

// Removes what `swap` replaced, once its change is recorded (Swap::commit),
// never failing: whether none of it stays. Where the swap's directory can
// no longer be reached, what stays goes with the run's private directory.
bool commit_swap(Swap& swap);

// What one verb changed in the skills root for one package, until the
// installed state records it: each skill is built in a swap of the root's
// and put in place of whatever has its name, and what it replaced, or what
// was taken away, waits in the swap. Undone, what it placed goes and what it
// moved comes back. Each swap keeps the change's record (swap_records.hpp),
// so that a run killed before the installed state recorded the change
// leaves what the next run needs to settle it (SkillsRoot::settle).
class SkillChange {
public:
    SkillChange(SkillsRoot& root, std::string record);

    // Makes a new directory in a swap, has `fill` fill it (given it open),
    // and puts it in place of whatever has the name `name`. Fails with the
    // reason; the root then stays as it was before this call.
    void put(const std::string& name, const std::function<void(int dir)>& fill);
    // Takes the entry `name` out of the root, when it is there.
    void drop(const std::string& name);
    // Undoes every swap, newest first; the sentences that say where what
    // could not go back is kept.
    std::vector<std::string> undo();
    // Closes what its swaps hold open until undo() needs it again: a run
    // keeps a change for each package it installed until it has recorded
    // them all, and must not hold descriptors in proportion.
    void park();
    // Removes what the swaps replaced or took away, once the change is
    // recorded; the swap directories where some of it stayed.
    std::vector<std::filesystem::path> commit();

private:
    SkillsRoot& root_;
    std::string record_;
    std::vector<std::unique_ptr<Swap>> swaps_;
};

}  // namespace orik::commands::pkg::change
