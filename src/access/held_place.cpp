#include "access/held_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/open_below.hpp"
#include "access/users_links.hpp"
#include "util/error.hpp"

namespace orik {
namespace fs = std::filesystem;

HeldPlace::HeldPlace(fs::path path) : path_(std::move(path)) {
    fs::path at = path_;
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

int HeldPlace::get() {
    if (!held_) throw_errno(error_);
    while (!missing_.empty()) {
        const std::string& name = missing_.front();
        // ".." leads back up what was found or made, and is made by nobody.
        bool up = name == "..";
        if (!up && ::mkdirat(held_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) throw_errno(errno);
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
        held_ = std::move(next);
        held_path_ /= name;
        missing_.erase(missing_.begin());
    }
    return held_.get();
}

}  // namespace orik
