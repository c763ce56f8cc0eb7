#pragma once
// The installer's own steps, shared between its files. File-system failures
// pass up with the system's own text and no context.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "access/fs.hpp"
#include "access/private_dir.hpp"
#include "commands/pkg/install/install.hpp"
#include "commands/pkg/install/skills.hpp"
#include "commands/pkg/install/stage.hpp"
#include "core/held_prefix.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

// What the run placed for one package, kept until the installed state
// records it: the module directory, with the swap that keeps what it
// replaced, and the skills it delivered, with what they replaced. Undone,
// what was placed goes and what it replaced comes back, so the disk and the
// skills root are again what the state files record.
struct Placed {
    std::unique_ptr<Swap> module;
    std::unique_ptr<SkillChange> skills;
    // What cannot go back is kept, with a warning saying where.
    void undo();
    // Closes what both hold open until undo() or their end: a run keeps
    // what it placed for every package until it has recorded them all, and
    // must not hold descriptors in proportion.
    void park();
};

// The prefix as a run finds it, set up once per run under the install lock:
// the installed state is read (or handed in by a caller that has just read
// it) and whatever a killed run left in the skills root and beside the
// recorded packages' module directories is settled against it (an owner
// directory no package is recorded in is settled when the run first looks
// at it). The resolve reads it; the run that follows takes it over.
struct SettledPrefix {
    explicit SettledPrefix(core::state::HeldPrefix& prefix, std::optional<Json> installed = std::nullopt);

    core::state::HeldPrefix& prefix;
    Json installed;
    OwnerStages stages;
    SkillsRoot skills;
};

// Package records by name, as the installed state and the lock hold them,
// with the version each names kept beside them: a lookup in the object
// itself walks all of it. Records change only through put, which keeps the
// two in step.
class Records {
public:
    explicit Records(Json records);

    // The records as read and brought up to date (key order kept); not an
    // object when the file held something else, and then nothing is recorded.
    const Json& json() const { return records_; }
    bool is_object() const { return records_.is_object(); }
    // The record of `name`, or none.
    const Json* find(const std::string& name) const;
    // The text "version" of the record of `name`, or none.
    const std::string* version(const std::string& name) const;
    // Records `record` under `name`, in place of the one there.
    void put(const std::string& name, Json record);
    // The records, leaving none: for the file written at the end of a run.
    Json take();

private:
    Json records_;
    std::unordered_map<std::string, std::string> versions_;
};

// The lock file a run brings up to date, as read: its records (whose versions
// the same-version path checks), resolved list and order.
struct LockUpdate {
    explicit LockUpdate(const Json& lock);

    Records packages{Json::object()};
    Json resolved = Json::array();
    Json order = Json::array();
};

// The refusal `e` carries, its commands covering also the run's other
// places that refuse the user alike: the prefix, and the skills directory
// or the one it would be made in. What root's run with HOME kept made
// root's then goes back in one round of advice.
std::optional<orik::Refusal> whole_refusal(const Error& e, core::state::HeldPrefix& prefix, SkillsRoot& skills);

// Refuses the run before its first change where the user may not write in
// what it writes: the prefix (whose state files are replaced), its install
// lock, its cache and the owner directory of each package of `entries`.
// One refusal tells all that is in one owner's hands (their lock, cache and
// owner directory in a team prefix, say), its commands covering each, and
// the skills directory where it is alike, so that one round of advice lets
// the run through.
void refuse_unwritable(SettledPrefix& prefix, const Json& entries);

// One install run as its steps share it, whole once constructed: it takes
// over a settled prefix (so the leftovers are settled before its request),
// fetches the registry's signing key and, for a run that writes the lock,
// holds the lock as read.
class Run {
public:
    Run(RavuClient& client, const Opts& opts, SettledPrefix prefix, std::optional<LockUpdate> lock);

    RavuClient& client;
    const Opts& opts;
    core::state::HeldPrefix& prefix;
    // The registry's signing key, fetched as the run is constructed.
    const std::optional<core::crypto::RegistryKey> key;
    // The installed state and, for a run that writes it, the lock, as
    // install_one brings them up to date; the install phase writes them.
    Records installed;
    std::optional<LockUpdate> lock;
    OwnerStages stages;
    SkillsRoot skills;
    // The packages' own hints, in the order they were installed.
    Hints hints;
    // What this run placed, package by package, until the installed state
    // records it (finish_placed).
    std::vector<Placed> placed;
};

// Installs one resolved entry (or finds it installed at that version) and
// records it in the run's installed state and lock records; returns the
// package name. On failure both are left unchanged, and what it placed is
// taken away again. What it placed is added to the run's.
std::string install_one(Run& run, const Json& entry);
// Ends what the run placed: once the installed state records it
// (`recorded`) what it replaced goes; before that, all of it is undone,
// newest first.
void finish_placed(Run& run, bool recorded);

// The resolve passes of a run: the entries to install in the registry's
// order, with the hints of what an update sweep skipped on the way; or, in
// `ended`, the outcome when the run stops here (a sweep that skipped
// everything, or the registry's refusal). Only a sweep asks more than once.
struct Resolution {
    Json entries = Json::array();
    Hints skipped;    // STALE_INSTALL, ACCESS_SKIPPED
    Hints conflicts;  // CONFLICT_SKIPPED
    std::optional<RunOutcome> ended;
};
// The installed state is what the sweep's conflict handling reads.
Resolution resolve(RavuClient& client, const Opts& opts, const Json& installed, PackageMap packages, bool sweep);

// What the install phase does with a package that fails to install.
enum class OnFailure {
    stop,           // the failure passes up
    skip_optional,  // an optional package is skipped with a note on standard error
    skip,           // that, and any other is skipped with SCRIPT_FAILED
};

// What the install phase did; the packages' own hints are the run's.
struct Phase {
    Json rows = Json::array();  // {"name", "version", "type"} per package
    Hints skipped;              // SCRIPT_FAILED
};

// Installs `entries` in order into the run's installed state, then writes
// .installed.json and, for a run that holds the lock, .lock.json: its
// records, resolved list and order brought up to date. A failure that stops
// the phase leaves both files as they were and undoes what the run placed.
Phase install_phase(Run& run, const Json& entries, OnFailure on_failure);

// The body of POST /api/packages/resolve: packages, platform ("linux" by
// default), org when given, includeDev only when set.
Json resolve_request_body(const PackageMap& packages, const Opts& opts);

// Hints of an update sweep.
Hint stale_install_hint(const std::string& name);
// The hint of a package the sweep skipped because its install failed with
// `error`: at one of the package's scripts, or, with `step`, at a step of
// the run's own, which it names with the path it worked on ("placing
// /p/acme/tool"), so that no failure passes for a script's. The message
// quotes only the start of the error: the `refusal` that explains it
// (whose the place refused is and what to do) goes whole into its action.
Hint script_failed_hint(const std::string& name, const std::string& error,
                        const std::optional<std::string>& step = std::nullopt,
                        const orik::Refusal* refusal = nullptr);

// A package's install failing at a step of the run's own, named as the
// sweep's hint names it (script_failed_hint's `step`); a failure of one of
// the package's scripts carries none.
class StepFailure : public Error {
public:
    StepFailure(const Error& cause, std::optional<std::string> step) : Error(cause), step_(std::move(step)) {}
    const std::optional<std::string>& step() const { return step_; }

private:
    std::optional<std::string> step_;
};
// The keys of `packages` that a name reported as forbidden stands for.
std::vector<std::string> forbidden_request_keys(const PackageMap& packages, const std::string& forbidden);
// (name, range) of every installed package declaring a dependency on `slug`, sorted.
std::vector<std::pair<std::string, std::string>> conflict_declarers(const Json& installed, const std::string& slug);

// A script's path as the registry gives it, without its leading "./".
std::string script_below_module(std::string relative);
// Takes the write bits anyone else could use (others_write_bits) from the
// package's scripts (the ones `scripts` names and "uninstall.sh") below the
// module directory open as `module`, where they are the user's own regular
// files: done in the stage, before anyone else can reach them, so that once
// placed no one else may fill them before they run. Never fails.
void shut_scripts(int module, const Json& scripts);

// Whether the system tar is GNU tar (asked once per process).
bool tar_is_gnu();

}  // namespace orik::commands::pkg::install
