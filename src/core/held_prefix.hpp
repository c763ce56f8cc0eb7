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
#include <vector>

#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "access/removal_block.hpp"
#include "access/unique_fd.hpp"
#include "core/crypto.hpp"
#include "util/json.hpp"

namespace orik::core::state {

class HeldPrefix {
public:
    // Opens the prefix (`prefix_place()`: the default one through no link of
    // another user's below the home), making it and its missing parents
    // first, then its ".cache" through it as owner_dir makes an owner
    // directory; what is made gets the bits 0777 less the umask. Fails
    // naming the place refused (see in()), or another user's link on the
    // way. The ways to `beside`, the other places below the home the run
    // writes in (the skills directory), and to the directories of `owners`
    // in the prefix (those of the packages the command names), are judged
    // with the prefix's before anything is made: another user's link on any
    // of them refuses the run then, naming every such link at once.
    explicit HeldPrefix(const std::vector<BelowGiven>& beside = {}, const std::vector<std::string>& owners = {});
    HeldPrefix(const HeldPrefix&) = delete;
    HeldPrefix& operator=(const HeldPrefix&) = delete;

    // The prefix's path as messages give it.
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    int cache() const { return cache_.get(); }

    // What owner_dir does where no directory stands at an owner's name
    // that it goes into (one of the user's or root's, or one a link of
    // theirs leads to: a link another user laid is not gone through).
    enum class Reach : unsigned char {
        // Gives -1, with errno set (ENOENT where nothing stands there): for
        // a look that passes an owner by.
        if_there,
        // The same, but another user's link there fails as every such link
        // does (link_refusal, naming it and its owner): for a command that
        // acts on what the owner directory holds, which the link hides.
        to_act_on,
        // Makes it where nothing stands there; anything else fails naming
        // the place as in() does, another user's link as for to_act_on.
        made,
    };
    // The directory holding the module directories of `owner`: the prefix
    // itself without one (absent or empty), else the directory `owner` in it,
    // opened as open_own_dir_in does and held from then on, or as `reach`
    // says where there is none to open. `owner` must be one of
    // unsafe_module_part's safe owners.
    int owner_dir(const std::optional<std::string>& owner, Reach reach);
    // The module directory's path as messages give it.
    std::filesystem::path module_path(const std::optional<std::string>& owner, const std::string& slug) const;
    // The cache's path as messages give it.
    std::filesystem::path cache_path() const { return path_ / ".cache"; }
    // The signing-key pins in the cache.
    crypto::PinFile pin_file() const;

    // Runs `body`, a step on the directory `dir` of the prefix (the prefix
    // itself, its cache, an owner directory) shown as `shown`: a bare system
    // error leaving it names that directory, and where permission was refused,
    // whose it is and what to do, for the whole prefix where that is in the
    // same hands (a prefix made by `sudo`, or by a team mate).
    // `entry` is the name in it the step was about, if any.
    template <class F>
    decltype(auto) in(int dir, const std::filesystem::path& shown, F&& body, std::string entry = {}) const {
        Place whole{fd(), path_};
        return on_place(Place{dir, shown, std::move(entry)}, std::forward<F>(body), &whole);
    }
    // The same for a step on the cache.
    template <class F>
    decltype(auto) in_cache(F&& body) const {
        return in(cache(), cache_path(), std::forward<F>(body));
    }

    // The installed-state file, as load_installed reads it.
    Json load_installed() const;
    // The lock file; nothing when it is missing, unreadable or not JSON.
    std::optional<Json> load_lock() const;
    // Write the state files whole (two-space JSON, no trailing newline)
    // through a temporary file and a rename; fail with "writing
    // .installed.json: " (".lock.json") and the refusal in() gives.
    void save_installed(const Json& value) const;
    void save_lock(const Json& value) const;
    // Why save_installed could not put the file in place, where that can be
    // told before (replacement_block; its path is the file's name).
    std::optional<RemovalBlock> installed_block() const;

private:
    HeldPrefix(const BelowGiven& given, std::vector<BelowGiven> beside, const std::vector<std::string>& owners);
    // The directory `name` of the prefix, reached as owner_dir reaches an
    // owner's.
    UniqueFd dir_in(const std::string& name, Reach reach) const;
    void save_json(const char* name, const Json& value) const;

    std::filesystem::path path_;
    UniqueFd fd_;
    UniqueFd cache_;
    std::map<std::string, UniqueFd> owners_;
};

}  // namespace orik::core::state
