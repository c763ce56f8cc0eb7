#include "access/mirrored_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "access/dir_list.hpp"
#include "access/link_target.hpp"
#include "access/ownership.hpp"
#include "access/unique_fd.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"
#include "util/write_all.hpp"

namespace orik {
namespace {

// The bytes of `from` into `to`, both open, from where each stands: in the
// kernel where it can, else through a buffer.
void copy_contents(int from, int to) {
    for (bool in_kernel = true;;) {
        if (in_kernel) {
            ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n == 0) return;
            if (n > 0) continue;
            if (errno == EINTR) continue;
            // Another file system, or one that cannot: nothing was copied
            // by the failed call, so the buffer goes on from here.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw_errno(errno);
            in_kernel = false;
        }
        char buffer[1 << 16];
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        write_all(to, {buffer, static_cast<std::size_t>(n)});
    }
}

const timespec* times_of(const struct stat& st, timespec (&times)[2]) {
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
    return times;
}

}  // namespace

struct MirroredTree::State {
    int from_root = -1;
    int to_root = -1;
    // The directories of the last entry, from the roots down: names[i] leads
    // from from_dirs[i - 1] (the root for 0) to from_dirs[i], and likewise below `to`.
    std::vector<std::string> names;
    std::vector<UniqueFd> from_dirs, to_dirs;
    // Copies of files with more than one name, by the file they copy: a
    // second name of one becomes a link to its copy.
    std::map<std::pair<dev_t, ino_t>, std::string> copied;

    int from_at() const { return from_dirs.empty() ? from_root : from_dirs.back().get(); }
    int to_at() const { return to_dirs.empty() ? to_root : to_dirs.back().get(); }

    // Stands in the directories `dirs` on both sides, going up to where they
    // part from where it stands, then down.
    void go_to(const std::vector<std::string>& dirs) {
        std::size_t shared = std::mismatch(names.begin(), names.end(), dirs.begin(), dirs.end()).first - names.begin();
        names.resize(shared);
        from_dirs.resize(shared);
        to_dirs.resize(shared);
        for (std::size_t i = shared; i < dirs.size(); ++i) {
            const char* name = dirs[i].c_str();
            UniqueFd from(::openat(from_at(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!from) throw_errno(errno);
            if (::mkdirat(to_at(), name, 0700) != 0 && errno != EEXIST) throw_errno(errno);
            UniqueFd to(::openat(to_at(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!to) throw_errno(errno);
            names.push_back(dirs[i]);
            from_dirs.push_back(std::move(from));
            to_dirs.push_back(std::move(to));
        }
    }

    void copy_link(const char* name) const {
        UniqueFd link(::openat(from_at(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st{};
        if (!link || ::fstat(link.get(), &st) != 0) throw_errno(errno);
        if (!S_ISLNK(st.st_mode) || !is_users_own(st)) throw Error("not a regular file");
        std::optional<std::string> target = link_target(link.get(), "");
        if (!target) throw_errno(errno);
        if (::symlinkat(target->c_str(), to_at(), name) != 0) throw_errno(errno);
        timespec times[2];
        (void)::fchownat(to_at(), name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        (void)::utimensat(to_at(), name, times_of(st, times), AT_SYMLINK_NOFOLLOW);
    }

    void copy_file(const char* name, const std::string& path) {
        UniqueFd from(::openat(from_at(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!from && errno == ELOOP) return copy_link(name);
        struct stat st{};
        if (!from || ::fstat(from.get(), &st) != 0) throw_errno(errno);
        if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
        auto key = std::pair{st.st_dev, st.st_ino};
        if (st.st_nlink > 1) {
            if (auto it = copied.find(key); it != copied.end()) {
                if (::linkat(to_root, it->second.c_str(), to_at(), name, 0) != 0) throw_errno(errno);
                return;
            }
        }
        UniqueFd to(::openat(to_at(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!to) throw_errno(errno);
        copy_contents(from.get(), to.get());
        // Its owner and group as any file put in place of this one keeps
        // them; its bits whole, set-id ones too, as the archive would read
        // them from the file itself: no one but the run reaches the copy.
        give_owner(to.get(), likeness_of(from_at(), st, from_root));
        timespec times[2];
        if (::fchmod(to.get(), st.st_mode & 07777) != 0 || ::futimens(to.get(), times_of(st, times)) != 0)
            throw_errno(errno);
        if (st.st_nlink > 1) copied.emplace(key, path);
    }
};

MirroredTree::MirroredTree(int from, int to) : state_(std::make_unique<State>()) {
    state_->from_root = from;
    state_->to_root = to;
}

MirroredTree::~MirroredTree() = default;

void MirroredTree::add(std::string_view path) {
    State& s = *state_;
    std::vector<std::string> dirs;
    for (std::string_view part : PathParts(path)) dirs.emplace_back(part);
    std::string name = std::move(dirs.back());
    dirs.pop_back();
    if (!is_name_below(name) || std::any_of(dirs.begin(), dirs.end(), [](const std::string& d) {
            return !is_name_below(d);
        }))
        throw_errno(EINVAL);
    s.go_to(dirs);
    // Whatever the name holds now: stray() judges what was linked.
    if (::linkat(s.from_at(), name.c_str(), s.to_at(), name.c_str(), 0) == 0) return;
    // Another file system, a file the kernel lets only its owner link, too
    // many links: a copy. A name that is gone or taken is no such case.
    if (errno == ENOENT || errno == EEXIST) throw_errno(errno);
    s.copy_file(name.c_str(), std::string(path));
}

std::optional<std::string> MirroredTree::stray() const {
    // The directories still to list, by the path below `to` they stand at.
    std::vector<std::pair<std::string, UniqueFd>> pending;
    auto enter = [&](std::string prefix, int at, const char* name) {
        UniqueFd dir(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) throw_errno(errno);
        pending.emplace_back(std::move(prefix), std::move(dir));
    };
    enter("", state_->to_root, ".");
    while (!pending.empty()) {
        auto [prefix, dir] = std::move(pending.back());
        pending.pop_back();
        int at = dir.get();
        for (DirEntry& e : list_sorted_in(at)) {
            std::string path = prefix + e.name;
            struct stat st{};
            if (e.kind == EntryKind::directory)
                enter(path + "/", at, e.name.c_str());
            else if (e.kind != EntryKind::file &&
                     !(e.kind == EntryKind::symlink && ::fstatat(at, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       is_users_own(st)))
                return path;
        }
    }
    return std::nullopt;
}

}  // namespace orik
