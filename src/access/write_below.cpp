#include "access/write_below.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/put_in_place.hpp"
#include "access/resolve_below.hpp"
#include "access/temp_copy.hpp"
#include "access/unique_fd.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"

namespace orik {
namespace fs = std::filesystem;
// Named rather than file-local: FileBelow::State holds a Walk.
namespace below {

// The names of a path below the root; nothing when it could name a place
// outside it or names no file.
std::optional<std::vector<std::string>> names_below(const fs::path& relative) {
    PartsBelow below = parts_below(relative.native());
    if (!below.refused.empty()) return std::nullopt;
    return std::vector<std::string>(below.parts.begin(), below.parts.end());
}

// Directories opened from the root down, each by a name looked up in the one
// before it without following a link, and the ones this walk created, which
// go again when no file ends up in them.
class Walk {
public:
    // From the open directory `root`, held through a copy of its descriptor.
    explicit Walk(int root) {
        int fd = ::fcntl(root, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) throw_errno(errno);
        dirs_.emplace_back(fd);
    }
    ~Walk() {
        for (std::size_t i = created_.size(); i-- > 0;)
            ::unlinkat(dirs_[created_[i] - 1].get(), names_[created_[i] - 1].c_str(), AT_REMOVEDIR);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    int current() const { return dirs_.back().get(); }
    int root() const { return dirs_.front().get(); }
    // The names from the root down to where it stands.
    const std::vector<std::string>& names() const { return names_; }
    // Keeps the directories created on the way: a file is in place now.
    void keep() { created_.clear(); }

    // Goes back up to `depth` directories below the root; those it created
    // on the way and did not keep go again.
    void retreat(std::size_t depth) {
        while (names_.size() > depth) {
            if (!created_.empty() && created_.back() == names_.size()) {
                ::unlinkat(dirs_[names_.size() - 1].get(), names_.back().c_str(), AT_REMOVEDIR);
                created_.pop_back();
            }
            dirs_.pop_back();
            names_.pop_back();
        }
    }

    // Opens or creates the next directory; false when `name` is a link.
    bool descend(const std::string& name) {
        Resolved next = resolve_below(current(), name, {.make = Make::all, .flags = O_RDONLY | O_DIRECTORY});
        if (!next) {
            if (next.error == ELOOP) return false;
            throw_errno(next.error);
        }
        dirs_.push_back(std::move(next.fd));
        names_.push_back(name);
        if (!next.made.empty()) created_.push_back(dirs_.size() - 1);
        return true;
    }

private:
    std::vector<UniqueFd> dirs_;
    std::vector<std::string> names_;     // names_[i] leads from dirs_[i] to dirs_[i + 1]
    std::vector<std::size_t> created_;  // indexes into dirs_
};

}  // namespace below

struct FileBelow::State {
    BelowOptions options;
    std::string refused;
    std::unique_ptr<below::Walk> walk;
    std::string name;
    std::string temp;
    UniqueFd fd;
    // Set once commit() begins: the temporary is then closed for good, and
    // a second commit would put a new, empty one over the file.
    bool spent = false;
    bool committed = false;

    // The names of `relative` below the root shown as `root`; sets
    // `refused` instead when they would lead out.
    std::optional<std::vector<std::string>> names(const fs::path& root, const fs::path& relative) {
        std::optional<std::vector<std::string>> parts = below::names_below(relative);
        if (!parts) refused = fmt::format("{} does not stay below {}", relative.string(), root.string());
        return parts;
    }

    // Opens the directories of `parts` from where `walk` stands down; sets
    // `refused` instead when one is a link.
    void descend(std::unique_ptr<below::Walk> from, std::vector<std::string>& parts) {
        walk = std::move(from);
        std::string shown;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const std::string& part = parts[i];
            shown += (shown.empty() ? "" : "/") + part;
            if (!walk->descend(part)) {
                refused = fmt::format("{} is a link", shown);
                walk.reset();
                return;
            }
        }
        name = std::move(parts.back());
    }

};

FileBelow::FileBelow(int root, const fs::path& shown, const fs::path& relative, const BelowOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = options;
    if (std::optional<std::vector<std::string>> parts = s.names(shown, relative))
        s.descend(std::make_unique<below::Walk>(root), *parts);
}

FileBelow::~FileBelow() {
    State& s = *state_;
    s.fd.reset();
    if (!s.temp.empty() && !s.committed) ::unlinkat(s.walk->current(), s.temp.c_str(), 0);
    // The walk goes last: it removes the directories it made when no file
    // was put in them.
}

const std::string& FileBelow::refused() const { return state_->refused; }

int FileBelow::fd() {
    State& s = *state_;
    if (!s.refused.empty()) throw Error(s.refused);
    if (s.spent) throw Error(fmt::format("{} was already committed", s.name));
    if (s.fd) return s.fd.get();
    TempCopy copy = create_temp_copy(s.walk->current(), s.name, s.options.mode);
    s.fd = std::move(copy.fd);
    s.temp = std::move(copy.name);
    return s.fd.get();
}

void FileBelow::commit(const std::optional<std::string>& name) {
    State& s = *state_;
    int file = fd();
    const std::string& final_name = name.value_or(s.name);
    if (!is_name_below(final_name)) throw Error(fmt::format("{} is not a file name", final_name));
    s.spent = true;
    int dir = s.walk->current();
    // What it replaces is known only now, the file having been written in
    // the meantime: the likeness is given last, before the rename. The root
    // is what the run holds: another user may have made the directories
    // below it (in a target open to all).
    Likeness kept = likeness_at(dir, final_name.c_str(), s.walk->root());
    give_owner(file, kept);
    if (!s.options.mode && kept.bits && ::fchmod(file, *kept.bits) != 0) throw_errno(errno);
    if (s.options.sync && ::fsync(file) != 0) throw_errno(errno);
    if (::close(s.fd.release()) != 0) throw_errno(errno);
    if (::renameat(dir, s.temp.c_str(), dir, final_name.c_str()) != 0) throw_errno(errno);
    s.committed = true;
    s.walk->keep();
    if (s.options.leftovers) s.options.leftovers->remove_for(dir, s.name);
}

namespace {

Placement refusal(std::string why) { return {.outcome = Placed::refused, .refused = std::move(why)}; }

}  // namespace

struct Placer::State {
    fs::path shown;
    std::unique_ptr<below::Walk> walk = {};

    // Takes the walk to the directory an entry at `relative` goes in, back up
    // to where the way there parts from where it stands (`shared`
    // directories below the root), then down; gives the entry's name, or the
    // refusal when the path leads out or a directory on the way is a link or
    // none.
    Placement go_to(const fs::path& relative, std::string& name, std::size_t& shared) {
        std::optional<std::vector<std::string>> parts = below::names_below(relative);
        if (!parts) return refusal(fmt::format("{} does not stay below {}", relative.string(), shown.string()));
        name = parts->back();
        parts->pop_back();
        const std::vector<std::string>& at = walk->names();
        shared = std::mismatch(at.begin(), at.end(), parts->begin(), parts->end()).first - at.begin();
        walk->retreat(shared);
        for (std::size_t i = shared; i < parts->size(); ++i) {
            const std::string& part = (*parts)[i];
            struct stat st{};
            bool other = ::fstatat(walk->current(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
            if (other || !walk->descend(part)) {
                walk->retreat(shared);
                parts->resize(i + 1);
                return refusal(fmt::format("{} is {}", fmt::join(*parts, "/"), other ? "not a directory" : "a link"));
            }
        }
        return {};
    }

    // Keeps the way to an entry placed; leaves no directory made for one
    // that was not.
    Placement settle(Placement placed, std::size_t shared) {
        if (placed.outcome == Placed::done) walk->keep();
        else walk->retreat(shared);
        return placed;
    }
};

Placer::Placer(int root, fs::path shown) : state_(std::make_unique<State>()) {
    state_->shown = std::move(shown);
    state_->walk = std::make_unique<below::Walk>(root);
}

Placer::~Placer() = default;

Placement Placer::move(const fs::path& relative, int from, const std::string& name) {
    State& s = *state_;
    std::string to;
    std::size_t shared = 0;
    if (Placement way = s.go_to(relative, to, shared); way.outcome == Placed::refused) return way;
    int err = rename_new(from, name.c_str(), s.walk->current(), to.c_str());
    if (err != 0 && err != EEXIST) {
        s.walk->retreat(shared);
        throw_errno(err);
    }
    return s.settle({.outcome = err == EEXIST ? Placed::existed : Placed::done}, shared);
}

Placement Placer::directory(const fs::path& relative) {
    State& s = *state_;
    std::string name;
    std::size_t shared = 0;
    if (Placement way = s.go_to(relative, name, shared); way.outcome == Placed::refused) return way;
    struct stat st{};
    if (::fstatat(s.walk->current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        !S_ISLNK(st.st_mode))
        return s.settle({.outcome = Placed::existed}, shared);
    if (!s.walk->descend(name)) {
        std::vector<std::string> shown = s.walk->names();
        shown.push_back(name);
        return s.settle(refusal(fmt::format("{} is a link", fmt::join(shown, "/"))), shared);
    }
    return s.settle({}, shared);
}

}  // namespace orik
