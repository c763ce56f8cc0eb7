#include "core/held_prefix.hpp"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/held_place.hpp"
#include "access/open_below.hpp"
#include "access/put_in_place.hpp"
#include "access/regular_file.hpp"
#include "core/state.hpp"
#include "util/error.hpp"

namespace orik::core::state {
namespace fs = std::filesystem;
namespace {

constexpr const char* kInstalledFile = ".installed.json";
constexpr const char* kLockFile = ".lock.json";

// Refuses the run where another user's link stands on the way to the
// prefix held as `place` or to a place of `beside`, naming each such link:
// one round of advice then does for all of them.
void refuse_links_on_the_way(const HeldPlace& place, const std::vector<BelowGiven>& beside) {
    std::vector<Refusal> links;
    if (place.others() && place.others()->link_told) links.push_back(*place.others()->link_told);
    for (const BelowGiven& other : beside) {
        HeldPlace there(other);
        if (there.others() && there.others()->link_told) links.push_back(*there.others()->link_told);
    }
    if (links.empty()) return;
    throw refused(covering(links.front(), std::vector<Refusal>(links.begin() + 1, links.end())));
}

// `beside` and the ways to the directories of `owners` in the prefix
// `given`: an owner's name that is no plain one is the installer's to
// refuse.
std::vector<BelowGiven> with_owners(std::vector<BelowGiven> beside, const BelowGiven& given,
                                    const std::vector<std::string>& owners) {
    for (const std::string& owner : owners)
        if (!owner.empty() && !unsafe_module_part(std::nullopt, owner))
            beside.push_back(BelowGiven{given.base, given.below.empty() ? owner : given.below + "/" + owner});
    return beside;
}

// The prefix, made with its parents when missing: the place the user named,
// opened once by its path, or the default one below the home.
UniqueFd made_prefix(const BelowGiven& given, const std::vector<BelowGiven>& beside) {
    const fs::path path = given.path();
    HeldPlace place(given);
    refuse_links_on_the_way(place, beside);
    // A refusal is told by the nearest directory there, which refused a new
    // one in it (a home of another user's, say), and whose that is.
    return with_context("making the install prefix", [&] {
        return with_context(path.string(), [&] {
            UniqueFd fd(::fcntl(place.made(), F_DUPFD_CLOEXEC, 3));
            if (!fd) throw_errno(errno);
            return fd;
        });
    });
}

std::optional<Json> load_json_in(int dir, const std::string& name) {
    std::optional<RegularFile> file = RegularFile::try_open_in(dir, name);
    if (!file) return std::nullopt;
    std::string text;
    try {
        text = read_to_end(file->fd());
    } catch (const Error&) {
        return std::nullopt;
    }
    Json value = parse_or_discarded(text);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

HeldPrefix::HeldPrefix(const std::vector<BelowGiven>& beside, const std::vector<std::string>& owners)
    : HeldPrefix(prefix_place(), beside, owners) {}

HeldPrefix::HeldPrefix(const BelowGiven& given, std::vector<BelowGiven> beside, const std::vector<std::string>& owners)
    : path_(given.path()), fd_(made_prefix(given, with_owners(std::move(beside), given, owners))) {
    cache_ = dir_in(".cache", Reach::made);
}

UniqueFd HeldPrefix::dir_in(const std::string& name, Reach reach) const {
    Resolved found = find_own_dir_in(fd(), name.c_str(), reach == Reach::made ? Make::all : Make::nothing);
    if (found) return std::move(found.fd);
    if (reach == Reach::made || (reach == Reach::to_act_on && found.link_owner)) {
        const Place whole{fd(), path_};
        throw place_error(found, Place{fd(), path_, name}, &whole);
    }
    errno = found.link_owner ? ENOTDIR : found.error;
    return UniqueFd();
}

int HeldPrefix::owner_dir(const std::optional<std::string>& owner, Reach reach) {
    if (owner.value_or("").empty()) return fd();
    auto held = owners_.find(*owner);
    if (held != owners_.end()) return held->second.get();
    UniqueFd dir = dir_in(*owner, reach);
    if (!dir) return -1;
    return owners_.emplace(*owner, std::move(dir)).first->second.get();
}

fs::path HeldPrefix::module_path(const std::optional<std::string>& owner, const std::string& slug) const {
    return path_ / module_below_prefix(owner, slug);
}

crypto::PinFile HeldPrefix::pin_file() const { return {cache(), cache_path() / "registry-keys.json", fd(), path_}; }

Json HeldPrefix::load_installed() const { return load_json_in(fd(), kInstalledFile).value_or(Json::object()); }

std::optional<Json> HeldPrefix::load_lock() const { return load_json_in(fd(), kLockFile); }

void HeldPrefix::save_json(const char* name, const Json& value) const {
    with_context(fmt::format("writing {}", name),
                 [&] { in(fd(), path_, [&] { replace_file_in(fd(), name, dump_pretty(value)); }, name); });
}

void HeldPrefix::save_installed(const Json& value) const { save_json(kInstalledFile, value); }

void HeldPrefix::save_lock(const Json& value) const { save_json(kLockFile, value); }

std::optional<RemovalBlock> HeldPrefix::installed_block() const { return replacement_block(fd(), kInstalledFile); }

}  // namespace orik::core::state
