#include "access/resolve_below.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/ownership.hpp"
#include "util/path_parts.hpp"

namespace orik {
namespace {

// Cleared for good once the kernel lacks openat2 or a sandbox refuses it:
// the call is not paid for again on every path.
std::atomic<bool> openat2_usable{true};
std::atomic<bool> walk_alone{false};

// What the kernel's own resolution is asked for each rule.
std::uint64_t resolve_flags(Links links) {
    switch (links) {
        case Links::none: return RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        // Links are judged by their owner, which the kernel cannot: it
        // answers where none stands on the way, and the walk where one does.
        case Links::users_or_roots: return RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        case Links::beneath: return RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    }
    return RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
}

// The flags what is reached is opened with.
int open_flags(const Resolve& how) { return how.flags | O_CLOEXEC | (how.last == AtLast::kept ? O_NOFOLLOW : 0); }

// One openat2 call; none, with errno set, where it failed.
UniqueFd by_kernel(int root, std::string_view path, const Resolve& how) {
    open_how o{};
    o.flags = static_cast<std::uint64_t>(open_flags(how));
    o.resolve = resolve_flags(how.links);
    std::string p(path.empty() ? "." : path);
    long fd = ::syscall(SYS_openat2, root, p.c_str(), &o, sizeof o);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) openat2_usable = false;
    return UniqueFd(static_cast<int>(fd));
}

// The walk: one name at a time from the directory before it, each opened
// through no link (O_NOFOLLOW), each link met judged by the rule and its
// target's names put in front of those still to go.
class Walk {
public:
    Walk(int root, std::string_view path, const Resolve& how) : root_(root), how_(how) {
        struct stat top{};
        if (how_.dirs == Dirs::held_owners && ::fstat(root, &top) == 0) root_owner_ = top.st_uid;
        if (path.starts_with('/')) {
            absolute_ = true;
            while (path.starts_with('/')) path.remove_prefix(1);
        }
        for (std::string_view part : PathParts(path))
            if (!part.empty() && part != ".") {
                pending_.push_back({std::string(part), names_.size(), true});
                names_.emplace_back(part);
            }
        // "docs/" and "docs/." name docs as a directory, gone through
        // whatever the rule for the last name says.
        trailing_dir_ = !names_.empty() && (path.ends_with('/') || path.ends_with("/."));
    }

    Resolved run() {
        if (absolute_ && !jump_to_top(0)) return std::move(out_);
        while (!pending_.empty()) {
            Name next = std::move(pending_.front());
            pending_.pop_front();
            if (how_.parent) hold_parent(next);
            if (next.name == "..") {
                if (!go_up(next.of)) return std::move(out_);
            } else if (!step(next) || out_.fd) {
                return std::move(out_);
            }
        }
        // What the last step stood in: the root, or a directory gone to.
        out_.fd.reset(::openat(current(), ".", open_flags(how_) & ~O_NOFOLLOW));
        if (!out_.fd) fail(errno, names_.empty() ? 0 : names_.size() - 1);
        return std::move(out_);
    }

private:
    // A name still to go, which name of the path it stands for (a link's
    // target's names stand for the link), and whether it is one of the
    // path's own: only those are ever made, since a link leading nowhere is
    // the user's to mend, not a directory to make where it points.
    struct Name {
        std::string name;
        std::size_t of;
        bool own;
    };

    int current() const { return dirs_.empty() ? (top_ ? top_.get() : root_) : dirs_.back().get(); }

    // Notes where the last name to go stands, before it is gone to: a link's
    // target may put more names after it, and a name on the way clears it.
    void hold_parent(const Name& next) {
        out_.parent.reset();
        out_.name.clear();
        out_.last_link_owner.reset();
        if (!pending_.empty() || next.name == "..") return;
        out_.parent.reset(::fcntl(current(), F_DUPFD_CLOEXEC, 3));
        if (out_.parent) out_.name = next.name;
    }

    // Whether a directory `st` describes is gone into by the rule for
    // directories.
    bool may_enter(const struct stat& st) const {
        return how_.dirs == Dirs::anyones || users_or_roots(st) || (root_owner_ && st.st_uid == *root_owner_);
    }

    bool fail(int err, std::size_t of) {
        out_.error = err;
        out_.fd.reset();
        out_.stopped = shown(of);
        errno = err;
        return false;
    }

    // The path's names up to and including the one at `of`.
    std::string shown(std::size_t of) const {
        std::string s;
        for (std::size_t i = 0; i <= of && i < names_.size(); ++i) s += (i ? "/" : "") + names_[i];
        return s;
    }

    // From "/" on, for an absolute path or link target where the rule lets
    // the way leave the root.
    bool jump_to_top(std::size_t of) {
        if (how_.links != Links::users_or_roots) return fail(EXDEV, of);
        dirs_.clear();
        top_.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return top_ ? true : fail(errno, of);
    }

    bool go_up(std::size_t of) {
        if (!dirs_.empty()) {
            dirs_.pop_back();
            return true;
        }
        if (how_.links != Links::users_or_roots) return fail(EXDEV, of);
        UniqueFd up(::openat(current(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up) return fail(errno, of);
        top_ = std::move(up);
        return true;
    }

    bool may_make(const Name& n, bool last) const {
        return n.own && (last ? how_.make >= Make::all : how_.make != Make::nothing);
    }

    // The directory `n` in the current one, made (`made` tells whether this
    // call made it): false, with the failure set, where it cannot be.
    bool make(const Name& n, UniqueFd& entry, bool& made) {
        made = ::mkdirat(current(), n.name.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) return fail(errno, n.of);
        if (made) out_.made.push_back(shown(n.of));
        entry.reset(::openat(current(), n.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        return entry ? true : fail(errno, n.of);
    }

    bool step(const Name& n) {
        const bool last = pending_.empty();
        UniqueFd entry(::openat(current(), n.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        const bool missing = !entry && errno == ENOENT;
        bool made = false;
        if (missing && may_make(n, last)) {
            if (!make(n, entry, made)) return false;
        } else if (!entry) {
            return fail(errno, n.of);
        }
        struct stat st{};
        if (::fstat(entry.get(), &st) != 0) return fail(errno, n.of);
        if (S_ISLNK(st.st_mode)) {
            if (last && !trailing_dir_ && how_.last == AtLast::kept) {
                // As the kernel answers O_NOFOLLOW: a link is no directory.
                if (how_.flags & O_DIRECTORY) return fail(ENOTDIR, n.of);
                if (!(how_.flags & O_PATH)) return fail(ELOOP, n.of);
                out_.fd = std::move(entry);
                return true;
            }
            return follow(entry.get(), st, n.of, n.own);
        }
        // One made just now, or found where one was to be made, that is not
        // the user's own directory: another user laid it meanwhile.
        if ((missing || (how_.make == Make::all_missing && n.own)) && (!S_ISDIR(st.st_mode) || !is_users_own(st)))
            return fail(EEXIST, n.of);
        if (n.own && !made && S_ISDIR(st.st_mode) && !may_enter(st)) {
            out_.dir_owner = st.st_uid;
            return fail(EACCES, n.of);
        }
        // What a directory made in a home another user owns keeps: that
        // user's, as a file rewritten there stays theirs.
        if (made) give_made(entry.get(), current());
        if (!last || trailing_dir_) {
            if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR, n.of);
            dirs_.push_back(std::move(entry));
            return true;
        }
        if ((how_.flags & O_DIRECTORY) && !S_ISDIR(st.st_mode)) return fail(ENOTDIR, n.of);
        // Looked at, it is what was asked for; anything else is opened again
        // at the name, through no link, as it was judged.
        if ((how_.flags & ~(O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) == 0 && (how_.flags & O_PATH)) {
            out_.fd = std::move(entry);
            return true;
        }
        out_.fd.reset(::openat(current(), n.name.c_str(), open_flags(how_) | O_NOFOLLOW));
        return out_.fd ? true : fail(errno, n.of);
    }

    // Goes through the link open as `link`, judged by the rule: its
    // target's names go first, read from the directory holding it.
    bool follow(int link, const struct stat& st, std::size_t of, bool own) {
        if (how_.links == Links::none) return fail(ELOOP, of);
        if (how_.links == Links::users_or_roots && !users_or_roots(st)) {
            // Named only where the path names it: one met in a link's
            // target would be told as the link that led there.
            if (own) {
                out_.link_owner = st.st_uid;
                out_.link_dir.reset(::openat(current(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
            }
            if (out_.parent) out_.last_link_owner = st.st_uid;
            return fail(EACCES, of);
        }
        if (++links_ > kMostLinks) return fail(ELOOP, of);
        // Where the last name stands is where its target's last name does.
        out_.parent.reset();
        out_.name.clear();
        std::optional<std::string> target = link_target(link, "");
        if (!target) return fail(errno, of);
        std::string_view to = *target;
        if (to.starts_with('/') && !jump_to_top(of)) return false;
        std::deque<Name> names;
        for (std::string_view part : PathParts(to))
            if (!part.empty() && part != ".") names.push_back({std::string(part), of, false});
        pending_.insert(pending_.begin(), names.begin(), names.end());
        return true;
    }

    int root_;
    const Resolve& how_;
    bool absolute_ = false;
    bool trailing_dir_ = false;
    std::vector<std::string> names_;  // the path's own, "." and empty ones left out
    std::deque<Name> pending_;
    UniqueFd top_;                // where the way stands in place of the root, once it left it
    std::vector<UniqueFd> dirs_;  // the directories gone down to from there
    int links_ = 0;
    std::optional<uid_t> root_owner_;  // for Dirs::held_owners
    Resolved out_;
};

}  // namespace

Resolved resolve_below(int root, std::string_view path, const Resolve& asked) {
    // O_NOFOLLOW in the flags says what the rule for the last name says.
    Resolve how = asked;
    if (how.flags & O_NOFOLLOW) {
        how.last = AtLast::kept;
        how.flags &= ~O_NOFOLLOW;
    }
    // Names found missing before, and directories, are judged one by one by
    // whose they are; and only the walk knows where the last name stands.
    if (openat2_usable && !walk_alone && how.make != Make::all_missing && how.dirs == Dirs::anyones && !how.parent) {
        UniqueFd fd = by_kernel(root, path, how);
        if (fd) return Resolved{.fd = std::move(fd)};
    }
    // Where the kernel stopped, the walk finds the same, and tells where and
    // why; where it could not judge (a link of the user's), it goes on.
    return Walk(root, path, how).run();
}

UniqueFd resolve_fd(int root, std::string_view path, const Resolve& how) {
    Resolved r = resolve_below(root, path, how);
    if (!r) errno = r.error;
    return std::move(r.fd);
}

StopPoint stop_point(int root, const Resolved& r, const Resolve& how) {
    const std::size_t cut = r.stopped.rfind('/');
    StopPoint at{.below = cut == std::string::npos ? "" : r.stopped.substr(0, cut),
                 .name = cut == std::string::npos ? r.stopped : r.stopped.substr(cut + 1)};
    at.dir = resolve_fd(root, at.below, {.links = how.links, .flags = O_PATH | O_DIRECTORY});
    return at;
}

bool lies_within(int dir, int root) {
    auto kernel_path = [](int fd) { return link_target(AT_FDCWD, fmt::format("/proc/self/fd/{}", fd)); };
    std::optional<std::string> at = kernel_path(dir), top = kernel_path(root);
    if (!at || !top || !at->starts_with('/') || !top->starts_with('/')) return false;
    std::string_view below(*at);
    if (*top != "/") {
        if (!below.starts_with(*top) || (below.size() > top->size() && below[top->size()] != '/')) return false;
        below.remove_prefix(top->size());
    }
    while (below.starts_with('/')) below.remove_prefix(1);
    // The path is the kernel's, with no link on it: one laid or renamed
    // since leads elsewhere, and the answer is no.
    UniqueFd again = resolve_fd(root, below, {.flags = O_PATH | O_DIRECTORY});
    struct stat reached{}, held{};
    return again && ::fstat(again.get(), &reached) == 0 && ::fstat(dir, &held) == 0 &&
           reached.st_dev == held.st_dev && reached.st_ino == held.st_ino;
}

void resolve_by_walk_alone(bool alone) { walk_alone = alone; }

}  // namespace orik
