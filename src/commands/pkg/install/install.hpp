#pragma once
// The installer as the other pkg verbs use it: resolving packages with the
// registry, then downloading, verifying, unpacking and recording each one,
// and the read-only questions about what is installed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "client/ravu_client.hpp"
#include "commands/pkg/args.hpp"
#include "core/crypto.hpp"
#include "core/held_prefix.hpp"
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
std::optional<core::crypto::RegistryKey> fetch_registry_key(RavuClient& client, const core::crypto::PinFile& pins);

// What a run of the installer came to; its verb prints it (print_run).
// Every package it resolved was installed (or found installed): a row
// {"name", "version", "type"} each, in the registry's order.
struct Installed {
    Json rows = Json::array();
    Hints hints;
};
// An update sweep skipped every package it was asked about, so nothing was
// installed or written. `skipped` holds the names the registry gave, when it
// gave them.
struct AllSkipped {
    std::optional<std::vector<std::string>> skipped;
    Hints hints;
};
// The registry refused the resolve request.
struct Refused {
    std::uint16_t status = 0;
    Json body;
    Hints hints;
};
using RunOutcome = std::variant<Installed, AllSkipped, Refused>;

// Resolves the map, installs every resolved package in the registry's order
// and writes .installed.json and .lock.json once at the end. With `previous`
// it runs as an update sweep (packages that no longer resolve, are forbidden
// or conflict are skipped with hints, and a package that fails to install
// only skips itself). Other failures are thrown, and leave both state files
// as they were. `installed` is the installed state when the caller has just
// read it under the install lock.
RunOutcome run_install(PackageMap packages, RavuClient& client, const Opts& opts, const PreviousVersions* previous,
                       core::state::HeldPrefix& prefix, std::optional<Json> installed = std::nullopt);

// Prints a run's outcome: the installed packages, the sweep that skipped
// everything, or the refusal as an error envelope (exit status 1).
void print_run(const RunOutcome& outcome);

// The owners of the packages `refs` name ("acme" of "acme/tool@1.2"), whose
// directories in the prefix are judged with it before anything is made (see
// HeldPrefix).
std::vector<std::string> owners_named(const std::vector<std::string>& refs);

// `pkg install`: takes the install lock, builds the map from the references
// (or from .installed.json when there are none), runs the install and prints it.
void install(InstallArgs args, RavuClient& client);
// The same in a prefix the caller holds (and has taken the lock of).
void install(InstallArgs args, RavuClient& client, core::state::HeldPrefix& prefix);

// The lock's resolved entries installed again in order, by the same steps
// as a run but without resolving: .installed.json is written once at the
// end, the lock is left as it is. Any failure is thrown and leaves the
// installed state as it was. `lock` is the lock file as read.
struct Replayed {
    std::uint64_t count = 0;
    Hints hints;
};
Replayed replay(const Json& lock, RavuClient& client, const Opts& opts, core::state::HeldPrefix& prefix);

// `pkg why` and `pkg list`.
void why(const std::string& name);
void list();

}  // namespace orik::commands::pkg::install
