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
#include "commands/pkg/change/package_records.hpp"
#include "commands/pkg/change/session.hpp"
#include "commands/pkg/install/install.hpp"
#include "commands/pkg/install/skills.hpp"
#include "core/held_prefix.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

// The lock file a run brings up to date, as read: its records (whose versions
// the same-version path checks), resolved list and order.
struct LockUpdate {
    explicit LockUpdate(const Json& lock);

    change::Records packages{Json::object()};
    Json resolved = Json::array();
    Json order = Json::array();
};

// One install run as its steps share it: a session of changes to the
// prefix (so the leftovers are settled before its first request) with the
// registry it installs from and, for a run that writes the lock, the lock
// as read.
class Run : public change::Session {
public:
    Run(RavuClient& client, const Opts& opts, core::state::HeldPrefix& prefix, std::optional<LockUpdate> lock,
        std::optional<Json> installed = std::nullopt);

    RavuClient& client;
    const Opts& opts;
    // The registry's signing key, fetched as the install phase starts.
    std::optional<core::crypto::RegistryKey> key;
    // The lock, for a run that writes it, as install_one brings it up to
    // date; the install phase writes it.
    std::optional<LockUpdate> lock;
    // The packages' own hints, in the order they were installed.
    Hints hints;
};

// Refuses the run before its first change where the user may not write in
// what it writes: the prefix (whose state files are replaced), its cache
// and the owner directory of each package of `entries`, the module
// directory and delivered skills of each installed package another version
// of it replaces, and then its install lock too. One refusal tells all that
// is in one owner's hands (their lock, cache and owner directory in a team
// prefix, say), its commands covering each, and the skills directory where
// it is alike, so that one round of advice lets the run through. Another
// user's link at an owner's name refuses as every such link does.
void refuse_unwritable(Run& run, const Json& entries);

// Installs one resolved entry (or finds it installed at that version) and
// records it in the run's installed state and lock records; returns the
// package name. On failure both are left unchanged, and what it placed is
// taken away again. What it placed the run keeps until the install phase
// commits it.
std::string install_one(Run& run, const Json& entry);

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
// records, resolved list and order brought up to date. The registry's key
// is fetched first. A failure that stops the phase leaves both files as
// they were and undoes what the run placed.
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

// Whether the system tar is GNU tar (asked once per process).
bool tar_is_gnu();

}  // namespace orik::commands::pkg::install
