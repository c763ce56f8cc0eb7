#pragma once
// The steps every verb that changes the prefix takes alike: under the
// install lock it reads the installed state and settles what killed runs
// left against it, makes its changes through swaps that keep what they
// replaced, and commits them with the state: once the state is written
// what it replaced goes, and when the write fails all of it goes back.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "access/refusal.hpp"
#include "access/swap.hpp"
#include "commands/pkg/change/package_records.hpp"
#include "commands/pkg/change/skills_root.hpp"
#include "commands/pkg/change/stages.hpp"
#include "core/held_prefix.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::change {

// What a verb placed or took away for one package, kept until the installed
// state records it: the module directory's swap, and its change in the
// skills root. Undone, what was placed goes and what it replaced comes
// back, so the disk and the skills root are again what the state records.
struct Placed {
    std::unique_ptr<Swap> module;
    std::unique_ptr<SkillChange> skills;
    // What cannot go back is kept, with a warning saying where; whether all
    // of it went back.
    bool undo();
    // Closes what both hold open until undo() or their end: a verb keeps
    // what it placed for every package until it has recorded them all, and
    // must not hold descriptors in proportion.
    void park();
    // Removes what was replaced, once the change is recorded; the swap
    // directories where some of it stayed (to go with the run's private
    // directory).
    std::vector<std::filesystem::path> commit();
};

// The installed state could not be written: everything the verb had
// placed was undone, all of it back unless all_back() says otherwise (the
// warnings said where the rest is kept).
class Unrecorded : public Error {
public:
    Unrecorded(const Error& cause, bool all_back) : Error(cause), all_back_(all_back) {}
    bool all_back() const { return all_back_; }

private:
    bool all_back_;
};

// One verb's changes to the prefix it holds (and has taken the lock of).
class Session {
public:
    // Reads the installed state (or takes `installed`, read under the lock
    // just now) and puts the skills root and the owner directories of the
    // prefix back in line with it where runs that were killed left a change
    // unrecorded, removing what those runs left: the owner directories of
    // the recorded packages, and every other one that holds a stage (what
    // runs in other prefixes left in the skills root stays for them).
    explicit Session(core::state::HeldPrefix& prefix, std::optional<Json> installed = std::nullopt);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    core::state::HeldPrefix& prefix;
    // The installed state as read, and as the verb brings it up to date.
    Records installed;
    SkillsRoot skills;

    // The stage of the held owner directory `dir` of `owner` (shown as
    // `shown`), settled against the installed state on first use.
    SwapDir& stage(const std::optional<std::string>& owner, int dir, const std::filesystem::path& shown);
    // The record a swap of a change to `package` keeps (change_record): this
    // prefix's, and the package's record in the installed state as it
    // stands until the verb writes it.
    std::string record(const std::string& package) const;

    // The refusal `e` carries, its commands covering also the verb's other
    // places that refuse the user alike: the prefix, and the skills
    // directory or the one it would be made in. What root's run with HOME
    // kept made root's then goes back in one round of advice.
    std::optional<orik::Refusal> whole_refusal(const Error& e);

    // Keeps what the verb placed for one package until commit() or undo().
    void keep(Placed placed);
    // Undoes all it keeps, newest first; whether all of it went back.
    bool undo();
    // Writes `state` as the installed state. Once it is written, what the
    // verb placed stays and what it replaced goes: the swap directories
    // where some of it stayed are given. When the write fails, all it kept
    // is undone and the failure passes up as Unrecorded.
    std::vector<std::filesystem::path> commit(const Json& state);
    // The same for a change the installed state has no record of (a link
    // it never named, taken away), which needs no writing.
    std::vector<std::filesystem::path> commit();

private:
    // Settles the stages of the owner directories other than `owners`, and
    // of the prefix itself where it holds no module directory of `modules`
    // (those the records name), wherever a stage stands.
    void settle_unrecorded(const std::set<std::string>& owners, const std::set<std::string>& modules);

    // The prefix as the records name it.
    std::string identity_;
    OwnerStages stages_;
    std::vector<Placed> placed_;
};

}  // namespace orik::commands::pkg::change
