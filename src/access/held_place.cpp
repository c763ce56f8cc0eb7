#include "access/held_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/open_below.hpp"
#include "access/ownership.hpp"
#include "access/users_links.hpp"
#include "util/error.hpp"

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

bool HeldPlace::hold_judged(const fs::path& dir, const std::string& name) {
    UniqueFd parent = open_dir(dir);
    if (!parent) {
        if (errno == ENOENT) return false;
        error_ = errno;
        return true;
    }
    // The entry at the name, looked at once through no link: a link there
    // is judged by whose it is before anything goes through it.
    UniqueFd entry(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!entry && errno == ENOENT) {
        held_ = std::move(parent);
        held_path_ = dir;
        missing_.push_back(name);
        return true;
    }
    if (!entry || ::fstat(entry.get(), &st) != 0) {
        error_ = errno;
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        if (!users_or_roots(st)) {
            others_ = OthersEntry{.owner = st.st_uid, .link = true};
            return true;
        }
        // Judged again as it is gone through, whatever was renamed there.
        entry = reach_through_own_links(parent.get(), name);
    }
    UniqueFd opened = entry ? reopen(entry.get(), O_RDONLY | O_DIRECTORY) : UniqueFd();
    if (!opened || ::fstat(opened.get(), &st) != 0) {
        error_ = errno;
        return true;
    }
    if (!users_or_roots(st)) {
        others_ = OthersEntry{.owner = st.st_uid, .link = false};
        return true;
    }
    held_ = std::move(opened);
    held_path_ = path_;
    return true;
}

Place HeldPlace::place() const {
    return Place{.fd = held_.get(), .shown = held_path_, .entry = missing_.empty() ? "" : missing_.front()};
}

int HeldPlace::made() {
    try {
        return get();
    } catch (const Error& e) {
        if (!bare_system_error(e)) throw;
        throw refusal_error(e.system_errno(), place());
    }
}

int HeldPlace::get() {
    if (others_) throw_errno(EACCES);
    if (!held_) throw_errno(error_);
    while (!missing_.empty()) {
        const std::string& name = missing_.front();
        // ".." leads back up what was found or made, and is made by nobody.
        bool up = name == "..";
        bool made = !up && ::mkdirat(held_.get(), name.c_str(), 0777) == 0;
        if (!up && !made && errno != EEXIST) throw_errno(errno);
        // A link laid at the name meanwhile is not gone through.
        UniqueFd next(::openat(held_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            int err = errno;
            // The link that stood there when the place was looked for, and
            // led nowhere (a dotfiles checkout not made yet): said as such,
            // since the user expects the directory where it leads.
            if (std::optional<std::string> target = dangling_link_target(held_.get(), name))
                throw Error(fmt::format("{} is a link to {}, which does not exist", (held_path_ / name).string(),
                                        *target));
            throw_errno(err);
        }
        // Nor is a directory another user made there, since it was found
        // missing or in place of the one just made: what the run writes
        // would be theirs to read and move.
        struct stat st{};
        if (!up && (::fstat(next.get(), &st) != 0 || !is_users_own(st))) throw_errno(EEXIST);
        if (made) give_made_dir(next.get());
        held_ = std::move(next);
        held_path_ /= name;
        missing_.erase(missing_.begin());
    }
    return held_.get();
}

}  // namespace orik
