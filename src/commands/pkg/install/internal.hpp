#pragma once
// The installer's own steps, shared between its files. File-system failures
// pass up with the system's own text and no context.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/pkg/install/install.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

// A module directory an upgrade moved aside. It is kept until the run has
// recorded the new version, so that a failure can put it back.
struct Replaced {
    std::filesystem::path module;
    std::filesystem::path aside;
};

// What earlier runs left beside module directories ("<module>.tmp-*":
// staging directories and modules moved aside). Each directory holding module
// directories is listed once, on first use, so a run over many packages does
// not list the same directory once per package. Whatever a run makes there
// itself comes after that listing and is never taken for a leftover.
class Leftovers {
public:
    // Removes the module's leftovers, except the directories this process
    // moved aside (they wait until the run has recorded its upgrades).
    void sweep(const std::filesystem::path& module_dir);
    // Removes the module's leftovers, but first puts back a module directory
    // a killed run moved aside while it held `recorded_version`, the version
    // the state files record (that run never recorded its upgrade).
    void settle(const std::filesystem::path& module_dir, const std::string& recorded_version);

private:
    struct Entry {
        std::filesystem::path path;
        std::string name;
        bool taken = false;
    };
    struct Listing {
        std::vector<Entry> entries;
        // Module name -> its entries. A name holding ".tmp-" more than once
        // is listed under each module it could belong to.
        std::unordered_map<std::string, std::vector<std::size_t>> by_module;
    };
    // The module's leftovers not yet taken, now marked taken.
    std::vector<Entry> take(const std::filesystem::path& module_dir);
    std::unordered_map<std::string, Listing> listings_;
};

// The prefix as a run finds it, set up once per run under the install lock:
// the prefix exists, the installed state is read (or handed in by a caller
// that has just read it) and whatever a killed run left beside the module
// directories is settled against it. The resolve reads it; the run that
// follows takes it over.
struct SettledPrefix {
    explicit SettledPrefix(std::optional<Json> installed = std::nullopt);

    Json installed;
    Leftovers leftovers;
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

// One install run as its steps share it, whole once constructed: it takes
// over a settled prefix (so the leftovers are settled before its request),
// fetches the registry's signing key and, for a run that writes the lock,
// holds the lock as read.
class Run {
public:
    Run(RavuClient& client, const Opts& opts, SettledPrefix prefix, std::optional<LockUpdate> lock);

    RavuClient& client;
    const Opts& opts;
    // The registry's signing key, fetched as the run is constructed.
    const std::optional<core::crypto::RegistryKey> key;
    // The installed state and, for a run that writes it, the lock, as
    // install_one brings them up to date; the install phase writes them.
    Records installed;
    std::optional<LockUpdate> lock;
    Leftovers leftovers;
    // <home>/.claude/skills, as user_skills_root gives it.
    const std::filesystem::path skills_root;
    // The packages' own hints, in the order they were installed.
    Hints hints;
    // Module directories this run replaced, moved aside until the installed
    // state records their new versions (finish_replaced).
    std::vector<Replaced> replaced;

    // Creates the directory and its parents the first time it is asked for.
    void make_dirs(const std::filesystem::path& dir);

private:
    std::unordered_set<std::string> made_;
};

// Installs one resolved entry (or finds it installed at that version) and
// records it in the run's installed state and lock records; returns the
// package name. On failure both are left unchanged. A module it replaced is
// added to the run's replacements; one it replaced and then failed on is put
// back before the failure passes up.
std::string install_one(Run& run, const Json& entry);
// Ends a run's replacements: once the installed state records the new
// versions (`recorded`) the directories moved aside go; before that, every
// replaced module is put back, newest first.
void finish_replaced(const std::vector<Replaced>& replaced, bool recorded);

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
// the phase leaves both files as they were and puts back every module
// directory it replaced.
Phase install_phase(Run& run, const Json& entries, OnFailure on_failure);

// The last component of a path as text, invalid UTF-8 replaced: module,
// staging and skill directory names.
inline std::string name_of(const std::filesystem::path& path) { return utf8_lossy(path.filename().string()); }

// Removes a file or tree without following symbolic links; failures are ignored.
inline void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Renames the staging directory to the module directory. A module directory
// already there is moved aside under a name that carries `recorded_version`
// (the version the state files record for it, when there is one) and its new
// path is returned; when the rename fails it is put back at once and the
// staging directory is removed. Fails with the system error.
std::optional<std::filesystem::path> move_into_place(const std::filesystem::path& staging,
                                                     const std::filesystem::path& module,
                                                     const std::optional<std::string>& recorded_version = {});
// Puts the module directory that was moved aside back in place of its replacement.
void put_back(const Replaced& replaced);

// The body of POST /api/packages/resolve: packages, platform ("linux" by
// default), org when given, includeDev only when set.
Json resolve_request_body(const PackageMap& packages, const Opts& opts);

// Hints of an update sweep.
Hint stale_install_hint(const std::string& name);
Hint script_failed_hint(const std::string& name, const std::string& error);
// The keys of `packages` that a name reported as forbidden stands for.
std::vector<std::string> forbidden_request_keys(const PackageMap& packages, const std::string& forbidden);
// (name, range) of every installed package declaring a dependency on `slug`, sorted.
std::vector<std::pair<std::string, std::string>> conflict_declarers(const Json& installed, const std::string& slug);


// "<module>.tmp-<pid>" beside the module directory.
std::filesystem::path tmp_dir_for(const std::filesystem::path& module_dir);
// Recursive copy; files of the same name are overwritten.
void copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& destination);
// Whether the system tar is GNU tar (asked once per process).
bool tar_is_gnu();
}  // namespace orik::commands::pkg::install
