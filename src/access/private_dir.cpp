#include "access/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "access/ended_run.hpp"
#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/ownership.hpp"
#include "access/temp_copy.hpp"
#include "util/error.hpp"
#include "util/whose.hpp"

namespace orik {
namespace fs = std::filesystem;
namespace {

std::string private_dir_prefix(std::string_view tag) { return fmt::format(".orik-wiki-{}-", tag); }

// The process id in `name` when it has exactly the form PrivateDir gives
// names with `prefix`.
std::optional<pid_t> private_dir_writer(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    return read_writer_stamp(name.substr(prefix.size()));
}

// The directory `name` in `at` open for reading, through no link at that
// name, with the permission bits 0700: a program run in a private directory
// may have shut it, and it must be read, emptied and removed.
UniqueFd open_for_owner(int at, const char* name) {
    UniqueFd dir(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir && errno == EACCES) {
        // Opened up by what was found, not by its name a second time.
        UniqueFd found(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!found) return found;
        std::string self = fmt::format("/proc/self/fd/{}", found.get());
        if (::chmod(self.c_str(), 0700) == 0) dir.reset(::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (dir) ::fchmod(dir.get(), 0700);
    return dir;
}

// Empties the open directory `top` and every directory below it. Each entry
// goes by its own name in the directory that holds it, each directory is
// opened through no link at its name from its parent's descriptor, and the
// way back up goes by "..", checked to lead to the directory the way down
// came from; so a link laid anywhere meanwhile is never followed, and no
// depth takes more than a few descriptors. What cannot be removed stays;
// the system error that first kept something, or 0.
int empty_private_tree(int top) {
    int first = 0;
    auto gone = [&](int dir, const char* name, int flags) {
        if (::unlinkat(dir, name, flags) != 0 && first == 0) first = errno;
    };
    struct Level {
        dev_t dev = 0;
        ino_t ino = 0;
        std::string name;                      // in the level below
        std::vector<std::string> directories;  // still to remove
    };
    std::vector<Level> levels;
    UniqueFd current;
    // Makes `dir` the current level: removes all it holds but directories.
    auto enter = [&](UniqueFd dir, std::string name) {
        struct stat st{};
        if (::fstat(dir.get(), &st) != 0) return false;
        Level level{st.st_dev, st.st_ino, std::move(name), {}};
        for (DirEntry& e : list_sorted_in(dir.get())) {
            if (e.kind == EntryKind::directory) level.directories.push_back(std::move(e.name));
            else gone(dir.get(), e.name.c_str(), 0);
        }
        levels.push_back(std::move(level));
        current = std::move(dir);
        return true;
    };
    ::fchmod(top, 0700);
    if (!enter(UniqueFd(::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "")) return errno;
    while (true) {
        Level& level = levels.back();
        if (!level.directories.empty()) {
            std::string name = std::move(level.directories.back());
            level.directories.pop_back();
            UniqueFd sub = open_for_owner(current.get(), name.c_str());
            // One that cannot be opened goes only when it is empty.
            if (!sub || !enter(std::move(sub), name)) gone(current.get(), name.c_str(), AT_REMOVEDIR);
            continue;
        }
        std::string done = std::move(level.name);
        levels.pop_back();
        if (levels.empty()) return first;
        UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st{};
        if (!up || ::fstat(up.get(), &st) != 0 || st.st_dev != levels.back().dev ||
            st.st_ino != levels.back().ino)
            return first ? first : EXDEV;
        gone(up.get(), done.c_str(), AT_REMOVEDIR);
        current = std::move(up);
    }
}

// Removes the directory `name` in `parent`, open as `dir_fd`, with all it
// holds; what cannot be removed stays. The system error that first kept
// something, or 0.
int remove_private_tree(int parent, const std::string& name, int dir_fd) {
    // Most hold nothing by then (a stage whose entry was placed): then the
    // one call does it, and nothing needs listing.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return 0;
    int first = 0;
    try {
        first = empty_private_tree(dir_fd);
    } catch (...) {
        // Out of memory: the directory stays, with whatever it holds.
        first = ENOMEM;
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return 0;
    return first ? first : errno;
}

// The directory `name` in `parent` open for reading through no link, when
// it is this user's: another user's is no run's of this user, and emptying
// it would do as that user pleases with this user's rights.
UniqueFd open_users_dir(int parent, const std::string& name) {
    UniqueFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!dir || ::fstat(dir.get(), &st) != 0 || !is_users_own(st.st_uid)) return UniqueFd();
    return dir;
}

// ended_run_dirs wherever `parent` is.
EndedRunDirs find_ended(int parent, std::string_view tag, const EarlierForm& earlier_form) {
    const std::string prefix = private_dir_prefix(tag);
    EndedRunDirs ended;
    for (DirEntry& e : list_sorted_in(parent)) {
        if (e.kind != EntryKind::directory) continue;
        if (std::optional<pid_t> writer = private_dir_writer(e.name, prefix)) {
            UniqueFd dir = open_users_dir(parent, e.name);
            if (dir && run_has_ended(dir.get())) ended.private_dirs.push_back({std::move(e.name), std::move(dir)});
        } else if (std::optional<pid_t> earlier = earlier_form ? earlier_form(e.name) : std::nullopt) {
            UniqueFd dir = open_users_dir(parent, e.name);
            if (dir && earlier_run_has_ended(dir.get(), *earlier))
                ended.earlier.push_back({std::move(e.name), std::move(dir)});
        }
    }
    return ended;
}

}  // namespace

PrivateDir::PrivateDir(int parent, const fs::path& shown, std::string_view tag)
    : parent_(::fcntl(parent, F_DUPFD_CLOEXEC, 3)) {
    if (!parent_) throw Error::system(errno);
    // One that another run took for a killed run's before this one held it
    // is no longer this run's: another name is made.
    constexpr int kTries = 16;
    for (int tries = 0; !fd_; ++tries) {
        if (tries == kTries) throw Error::system(EEXIST);
        name_ = private_dir_prefix(tag) + writer_stamp();
        // mkdir never follows a link at the new name: one laid there fails it.
        if (::mkdirat(parent_.get(), name_.c_str(), 0700) != 0) throw Error::system(errno);
        fd_.reset(::openat(parent_.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st{};
        if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
            int err = errno;
            ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
            throw Error::system(err);
        }
        if (!hold_as_running(fd_.get())) {
            fd_.reset();
            continue;
        }
        // Whatever the umask, the owner must be able to work in it; a
        // set-group-ID bit it inherited stays, so that what is made in it
        // takes the group it would take in the parent.
        const mode_t wanted = 0700 | (st.st_mode & S_ISGID);
        if ((st.st_mode & 07777) != wanted) ::fchmod(fd_.get(), wanted);
    }
    path_ = shown / name_;
}

PrivateDir::PrivateDir(const fs::path& parent, std::string_view tag)
    : PrivateDir(hold_dir(parent).fd.get(), parent, tag) {}

PrivateDir::~PrivateDir() {
    if (!kept_ && fd_) remove_private_tree(parent_.get(), name_, fd());
}

std::vector<TreeEntry> PrivateDir::entries() const {
    // Only this process works here, so a name found to be a directory still
    // is one when it is opened by its path.
    return list_tree(fd(), [](int root, const std::string& path) {
        return path.empty() ? UniqueFd(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                            : open_for_owner(root, path.c_str());
    });
}

bool PrivateDir::remove(const std::string& name) const {
    if (UniqueFd dir = open_for_owner(fd(), name.c_str())) remove_private_tree(fd(), name, dir.get());
    else ::unlinkat(fd(), name.c_str(), 0);
    struct stat st{};
    return ::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool is_private_dir_name(std::string_view name, std::string_view tag) {
    return private_dir_writer(name, private_dir_prefix(tag)).has_value();
}

bool is_private_dir_name(std::string_view name) {
    constexpr std::string_view kProgram = ".orik-wiki-";
    if (!name.starts_with(kProgram)) return false;
    std::string_view rest = name.substr(kProgram.size());
    // The stamp is the last two parts; a tag may hold dashes of its own.
    std::size_t last = rest.rfind('-');
    if (last == std::string_view::npos || last == 0) return false;
    std::size_t stamp = rest.rfind('-', last - 1);
    return stamp != std::string_view::npos && stamp > 0 && read_writer_stamp(rest.substr(stamp + 1));
}

EndedRunDirs ended_run_dirs(int parent, std::string_view tag, const EarlierForm& earlier_form) {
    EndedRunDirs found = find_ended(parent, tag, earlier_form);
    if (keeps_users_entries(parent)) return found;
    EndedRunDirs named;
    for (std::vector<EndedPrivateDir>* dirs : {&found.private_dirs, &found.earlier})
        for (EndedPrivateDir& dir : *dirs) named.left_where_shared.push_back(std::move(dir.name));
    std::sort(named.left_where_shared.begin(), named.left_where_shared.end());
    return named;
}

std::vector<EndedPrivateDir> ended_private_dirs(int parent, std::string_view tag) {
    if (!keeps_users_entries(parent)) return {};
    return find_ended(parent, tag, nullptr).private_dirs;
}

void remove_ended_dir(int parent, const EndedPrivateDir& dir) { remove_private_tree(parent, dir.name, dir.fd.get()); }

int remove_tree_in(int parent, const std::string& name) {
    // A file or a link goes by its name; only a directory is gone into.
    if (::unlinkat(parent, name.c_str(), 0) == 0) return 0;
    if (errno != EISDIR) return errno;
    UniqueFd dir = open_for_owner(parent, name.c_str());
    if (!dir) return errno;
    return remove_private_tree(parent, name, dir.get());
}

int remove_tree_in(int parent, const std::string& name, int dir) {
    struct stat held{}, there{};
    if (::fstat(dir, &held) != 0) return errno;
    int first = 0;
    try {
        first = empty_private_tree(dir);
    } catch (...) {
        first = ENOMEM;
    }
    if (::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? first : errno;
    if (there.st_dev != held.st_dev || there.st_ino != held.st_ino) return first ? first : EEXIST;
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return 0;
    return first ? first : errno;
}

void remove_ended_private_dirs(int parent, std::string_view tag) {
    // A run's directory holds directories of its own, so what it holds does
    // not tell it from one of this user's renamed to its form: only where it
    // stands does.
    for (const EndedPrivateDir& dir : ended_private_dirs(parent, tag)) remove_ended_dir(parent, dir);
}

void remove_ended_private_dirs(int parent, std::string_view tag,
                               const std::function<bool(const DirEntry&)>& holds_only) {
    for (const EndedPrivateDir& dir : find_ended(parent, tag, nullptr).private_dirs) {
        // Judged through what is emptied after: nobody else can put
        // anything in it meanwhile.
        std::vector<DirEntry> held = list_sorted_in(dir.fd.get());
        if (!std::all_of(held.begin(), held.end(), holds_only)) continue;
        remove_ended_dir(parent, dir);
    }
}

}  // namespace orik
