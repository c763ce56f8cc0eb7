#pragma once
// The installer as the other pkg verbs use it: resolving packages with the
// registry, then downloading, verifying, unpacking and recording each one,
// and the read-only questions about what is installed.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/ravu_client.hpp"
#include "commands/pkg/args.hpp"
#include "core/crypto.hpp"
#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::install {

// Install options, built once per command: the arguments' flags with the
// environment switches folded in (they count only when exactly "1").
struct Opts : InstallFlags {
    static Opts from_args(const InstallArgs& args);
};

// Package name -> version spec, in insertion order. Inserting a present name
// replaces its spec in place; removing a name moves the last entry into its
// position.
class PackageMap {
public:
    void insert(const std::string& name, std::string spec);
    // True when the name was present.
    bool remove(const std::string& name);
    bool contains(const std::string& name) const;
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    // {"name": "spec", ...} in map order.
    Json to_json() const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    // Name -> its position in entries_: `pkg update` and a replay put every
    // installed package in the map.
    std::unordered_map<std::string, std::size_t> at_;
};

// Installed name -> the version recorded before an update sweep.
using PreviousVersions = std::map<std::string, std::string>;

// GET /api/signing-key, then the pinned key for this registry (pinning the
// fetched one on first use). Only a changed key id is an error.
std::optional<core::crypto::RegistryKey> fetch_registry_key(RavuClient& client);

// Resolves the map, installs every resolved package in the registry's order,
// writes .installed.json and .lock.json once at the end and prints the result.
// With `previous` it runs as an update sweep (packages that no longer resolve,
// are forbidden or conflict are skipped with hints). Registry refusals print
// an error envelope and end the process; other failures are thrown, and leave
// both state files as they were. `installed` is the installed state when the
// caller has just read it under the install lock.
void run_install(PackageMap packages, RavuClient& client, const Opts& opts, const PreviousVersions* previous,
                 std::optional<Json> installed = std::nullopt);

// `pkg install`: takes the install lock, builds the map from the references
// (or from .installed.json when there are none) and runs the install.
void install(InstallArgs args, RavuClient& client);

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
    // a killed run moved aside while it held `recorded_version`.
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

// What an install run works out once and reuses for every package.
class RunCache {
public:
    // `installed` is the installed state the run starts from.
    explicit RunCache(const Json& installed);

    Leftovers leftovers;
    // The recorded version of each installed package, kept in step with the
    // installed state by install_one: a lookup in the state object itself
    // walks all of it.
    std::unordered_map<std::string, std::string> versions;
    // The version each record of the lock names, for a run that writes the
    // lock (set by index_lock) and kept in step by install_one; without it
    // the same-version path leaves the lock's records alone.
    std::optional<std::unordered_map<std::string, std::string>> locked_versions;
    void index_lock(const Json& lock_packages);
    // <home>/.claude/skills, as user_skills_root gives it.
    const std::filesystem::path skills_root;
    // Creates the directory and its parents the first time it is asked for.
    void make_dirs(const std::filesystem::path& dir);

private:
    std::unordered_set<std::string> made_;
};

// Installs one resolved entry (or finds it installed at that version) and
// records it in `installed` and `lock_packages`; returns the package name.
// On failure both objects are left unchanged. A module it replaced is added
// to `replaced`; one it replaced and then failed on is put back before the
// failure passes up. `run` starts from the same `installed`.
std::string install_one(RavuClient& client, const Json& entry, Json& installed, Json& lock_packages, const Opts& opts,
                        const std::optional<core::crypto::RegistryKey>& key, Hints& hints,
                        std::vector<Replaced>& replaced, RunCache& run);
// Ends a run's replacements: once the installed state records the new
// versions (`recorded`) the directories moved aside go; before that, every
// replaced module is put back, newest first.
void finish_replaced(const std::vector<Replaced>& replaced, bool recorded);
// Before a run, under the install lock: puts the prefix back in line with
// the installed state after a run that was killed (see Leftovers::settle).
void settle_all_leftovers(const Json& installed, Leftovers& leftovers);
// Runs a package script with bash (or sudo bash) in the module directory; in
// JSON mode its output is captured and copied to standard error.
void run_script(const std::filesystem::path& script, const std::filesystem::path& module_dir, bool with_sudo);
// <home>/.claude/skills (./.claude/skills without a home directory).
std::filesystem::path user_skills_root();
// Removes the named skill directories (plain names only); failures are ignored.
void remove_delivered_skills(const std::filesystem::path& skills_root, const std::vector<std::string>& names);

// Puts what `make` creates at the module's staging name in place of the
// module directory, then removes whatever was there. When `make` or the swap
// fails, the module directory stays as it was and the staging name is gone;
// the failure passes up as thrown.
void replace_module_dir(const std::filesystem::path& module,
                        const std::function<void(const std::filesystem::path& staged)>& make);

// Installed packages whose "dependencies" name `name`.
std::vector<std::string> dependents_of(const Json& installed, const std::string& name);
// `name` itself when installed; else the one installed key whose slug is `name`.
std::string resolve_installed_name(const Json& installed, const std::string& name);
// `pkg why` and `pkg list`.
void why(const std::string& name);
void list();

}  // namespace orik::commands::pkg::install
