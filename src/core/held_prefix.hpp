#pragma once
// The install prefix as a command that writes it holds it from its first
// step: the prefix and its ".cache" opened once, made when missing, and
// everything below them reached through what was opened, one name a step,
// following no link another user laid. Another user who may rename entries
// in the prefix, its cache or an owner directory (a prefix shared between
// users, or one made under a umask that lets others write) moves nothing a
// command writes, runs or removes by renaming things there meanwhile.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "access/unique_fd.hpp"
#include "core/crypto.hpp"
#include "util/json.hpp"

namespace orik::core::state {

class HeldPrefix {
public:
    // Opens the prefix (`prefix()`), making it and its missing parents
    // first, then its ".cache" through it; what is made gets the bits 0777
    // less the umask. A link at ".cache" is gone through only when the user
    // running owns it. Fails with the bare system error.
    HeldPrefix();
    HeldPrefix(const HeldPrefix&) = delete;
    HeldPrefix& operator=(const HeldPrefix&) = delete;

    // The prefix's path as messages give it.
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    int cache() const { return cache_.get(); }

    // The directory holding the module directories of `owner`: the prefix
    // itself without one (absent or empty), else the directory `owner` in it,
    // opened as open_own_dir_in does and held from then on. One that is
    // missing is made when `make` (failing with the bare system error) and
    // otherwise is -1, with errno set. `owner` must be one of
    // unsafe_module_part's safe owners.
    int owner_dir(const std::optional<std::string>& owner, bool make);
    // The module directory's path as messages give it.
    std::filesystem::path module_path(const std::optional<std::string>& owner, const std::string& slug) const;
    // The cache's path as messages give it.
    std::filesystem::path cache_path() const { return path_ / ".cache"; }
    // The signing-key pins in the cache.
    crypto::PinFile pin_file() const;

    // The installed-state file, as load_installed reads it.
    Json load_installed() const;
    // The lock file; nothing when it is missing, unreadable or not JSON.
    std::optional<Json> load_lock() const;
    // Write the state files whole (two-space JSON, no trailing newline)
    // through a temporary file and a rename; fail with "writing
    // .installed.json: <system error>" (".lock.json").
    void save_installed(const Json& value) const;
    void save_lock(const Json& value) const;

private:
    std::filesystem::path path_;
    UniqueFd fd_;
    UniqueFd cache_;
    std::map<std::string, UniqueFd> owners_;
};

}  // namespace orik::core::state
