#pragma once
// One resolved entry as the installer reads it, and its tarball as
// downloaded and checked.
#include <filesystem>
#include <optional>
#include <string>

#include "access/made_file.hpp"
#include "commands/pkg/install/internal.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::install {

// The members of a resolve entry the installer reads, with their defaults.
struct Entry {
    std::string name;
    std::string slug;
    std::optional<std::string> owner;
    std::string version;
    std::string type;
    std::string tarball;
    std::string integrity;
    std::string signature;
    std::optional<std::string> signing_key_id;
    bool needs_sudo = false;
    Json scripts;
    Json dependencies = Json::object();
    Json org_id;
    Json org_name;
    bool dev = false;
    bool optional = false;
};

Entry read_entry(const Json& e);

// A package tarball whose integrity and signature have passed: streamed
// into a file of the run's own made in the prefix's cache (a MadeFile:
// unnamed where the file system allows) with the bits a new file gets
// there, and held open, so that what tar screens and unpacks through the
// descriptor is what was checked, and nobody else can reach it meanwhile.
// cache() then links it in at its cache name. Dropped before, it goes.
class Fetched {
public:
    Fetched(int cache, const std::filesystem::path& cache_shown, std::string name);

    int fd() const { return file_.fd(); }
    // Its cache path, as messages give it.
    const std::filesystem::path& shown() const { return file_.shown(); }
    // The integrity string computed from the bytes received.
    std::string integrity;
    // Puts it at its cache name, over an older download of the version, and
    // lets it go. Fails with the bare system error.
    void cache() { file_.keep(OnExisting::replace); }

private:
    MadeFile file_;
};

// Downloads the entry's tarball into the run's cache and checks its
// integrity and signature (against the run's pinned key, as the options
// allow), failing with the refusal's message.
std::unique_ptr<Fetched> fetch_checked(Run& run, const Entry& x);

}  // namespace orik::commands::pkg::install
