#include "access/held_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/open_below.hpp"
#include "access/ownership.hpp"
#include "access/refusal.hpp"
#include "access/resolve_below.hpp"
#include "access/users_links.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"

namespace orik {
namespace fs = std::filesystem;

HeldPlace::HeldPlace(fs::path path, Whose whose) : path_(std::move(path)) {
    fs::path at = path_;
    if (whose == Whose::users_or_roots) {
        LastName last = last_name_of(path_);
        if (!last.name.empty()) {
            if (hold_judged(last.dir, last.name)) return;
            // Its directory is missing too: found or made as any place's.
            missing_.push_back(std::move(last.name));
            at = std::move(last.dir);
        }
    }
    hold_nearest(std::move(at));
}

HeldPlace::HeldPlace(const BelowGiven& place) : path_(place.path()) {
    if (place.below.empty()) {
        hold_nearest(path_);
        return;
    }
    if (hold_below(place)) return;
    // The base itself is missing: what is made below it is made through no
    // link, so no one else's is gone through.
    for (std::string_view name : PathParts(place.below))
        if (!name.empty() && name != ".") missing_.emplace_back(name);
    hold_nearest(place.base);
}

void HeldPlace::hold_nearest(fs::path at) {
    for (;;) {
        held_ = open_dir(at);
        if (held_) {
            held_path_ = std::move(at);
            return;
        }
        // Only a name that is missing is made; anything else in the way
        // (a file, a directory that cannot be searched) is the answer.
        bool top = at.empty() || at == at.root_path();
        if (errno != ENOENT || top) {
            error_ = errno;
            return;
        }
        std::string name = at.filename().native();
        if (!name.empty() && name != ".") missing_.insert(missing_.begin(), std::move(name));
        at = at.parent_path();
    }
}

bool HeldPlace::hold_below(const BelowGiven& place) {
    UniqueFd base = open_dir(place.base);
    if (!base) {
        if (errno == ENOENT) return false;
        error_ = errno;
        return true;
    }
    constexpr Resolve kBelow{.links = Links::users_or_roots, .flags = O_RDONLY | O_DIRECTORY};
    Resolved found = resolve_below(base.get(), place.below, kBelow);
    if (found) {
        held_ = std::move(found.fd);
        held_path_ = path_;
        return true;
    }
    if (found.link_owner) {
        const std::filesystem::path at = place.base / found.stopped;
        others_ = OthersEntry{.owner = *found.link_owner,
                              .link = true,
                              .at = at,
                              .link_told = link_refusal(*found.link_owner, at, found.link_dir.get())};
        return true;
    }
    StopPoint at = found.error == ENOENT ? stop_point(base.get(), found, kBelow) : StopPoint{};
    if (!at.dir) {
        error_ = found.error;
        return true;
    }
    // Held where the way stopped, at the directory holding the first name
    // missing (or the user's link there that leads nowhere, told as such
    // when get() meets it), the rest of the way to be made below it.
    held_ = reopen(at.dir.get(), O_RDONLY | O_DIRECTORY);
    if (!held_) {
        error_ = errno;
        return true;
    }
    held_path_ = place.base / at.below;
    // As a path walked up names it: "/home/me", not "/home/me/".
    if (!held_path_.has_filename() && held_path_.has_relative_path()) held_path_ = held_path_.parent_path();
    const std::size_t reached = at.below.empty() ? 0 : std::count(at.below.begin(), at.below.end(), '/') + 1;
    std::size_t i = 0;
    for (std::string_view name : PathParts(place.below))
        if (!name.empty() && name != "." && i++ >= reached) missing_.emplace_back(name);
    return true;
}

bool HeldPlace::hold_judged(const fs::path& dir, const std::string& name) {
    UniqueFd parent = open_dir(dir);
    if (!parent) {
        if (errno == ENOENT) return false;
        error_ = errno;
        return true;
    }
    // A link at the name is judged by whose it is before anything goes
    // through it, and what it leads to as it is gone through.
    Resolved found =
        resolve_below(parent.get(), name, {.links = Links::users_or_roots, .flags = O_RDONLY | O_DIRECTORY});
    struct stat st{};
    if (!found && found.error == ENOENT && found.stopped == name) {
        held_ = std::move(parent);
        held_path_ = dir;
        missing_.push_back(name);
        return true;
    }
    if (found.link_owner) {
        others_ = OthersEntry{.owner = *found.link_owner,
                              .link = true,
                              .at = path_,
                              .link_told = link_refusal(*found.link_owner, path_, found.link_dir.get())};
        return true;
    }
    if (!found || ::fstat(found.fd.get(), &st) != 0) {
        error_ = found ? errno : found.error;
        return true;
    }
    if (!users_or_roots(st)) {
        others_ = OthersEntry{.owner = st.st_uid, .link = false, .at = path_};
        return true;
    }
    held_ = std::move(found.fd);
    held_path_ = path_;
    return true;
}

Place HeldPlace::place() const {
    return Place{.fd = held_.get(), .shown = held_path_, .entry = missing_.empty() ? "" : missing_.front()};
}

int HeldPlace::made() {
    // Another user's link is told as the link it is, wherever it stands.
    if (others_ && others_->link_told) throw refused(*others_->link_told);
    try {
        return get();
    } catch (const Error& e) {
        if (!bare_system_error(e)) throw;
        throw refusal_error(e.system_errno(), place());
    }
}

void HeldPlace::refuse_unwritable() const {
    if (others_ || !held_ || ::faccessat(held_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0) return;
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) throw refusal_error(err, place());
}

void HeldPlace::stop_at(const Resolved& made) {
    StopPoint at = stop_point(held_.get(), made, {});
    if (at.below.empty() || !at.dir) return;
    held_ = std::move(at.dir);
    held_path_ /= at.below;
    missing_.erase(missing_.begin(), missing_.begin() + std::count(at.below.begin(), at.below.end(), '/') + 1);
}

int HeldPlace::get() {
    if (others_) throw_errno(EACCES);
    if (!held_) throw_errno(error_);
    if (missing_.empty()) return held_.get();
    std::string below;
    for (const std::string& name : missing_) below += (below.empty() ? "" : "/") + name;
    // No link is gone through, one laid meanwhile neither; nor is a
    // directory another user made there, since it was found missing: what
    // the run writes would be theirs to read and move. ".." leads back up
    // what was found or made, and is made by nobody.
    Resolved made =
        resolve_below(held_.get(), below, {.make = Make::all_missing, .flags = O_RDONLY | O_DIRECTORY});
    if (!made) {
        // The link that stood there when the place was looked for, and led
        // nowhere (a dotfiles checkout not made yet): said as such, since
        // the user expects the directory where it leads.
        if (made.error == ELOOP)
            if (std::optional<std::string> target = dangling_link_target(held_.get(), made.stopped))
                throw Error(fmt::format("{} is a link to {}, which does not exist",
                                        (held_path_ / made.stopped).string(), *target));
        // Where it stopped is where a refusal is told: the last directory
        // it reached, and the name it could not make there.
        stop_at(made);
        throw_errno(made.error);
    }
    held_ = std::move(made.fd);
    held_path_ /= below;
    missing_.clear();
    return held_.get();
}

}  // namespace orik
