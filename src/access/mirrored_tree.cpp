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
#include "access/ownership.hpp"
#include "access/resolve_below.hpp"
#include "access/tree_copy.hpp"
#include "access/unique_fd.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"

namespace orik {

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
    // part from where it stands, then down, through no link.
    void go_to(const std::vector<std::string>& dirs) {
        std::size_t shared = std::mismatch(names.begin(), names.end(), dirs.begin(), dirs.end()).first - names.begin();
        names.resize(shared);
        from_dirs.resize(shared);
        to_dirs.resize(shared);
        // A link where a directory should be is no directory, as the
        // kernel tells it.
        constexpr Resolve kDir{.last = AtLast::kept, .flags = O_PATH | O_DIRECTORY};
        for (std::size_t i = shared; i < dirs.size(); ++i) {
            UniqueFd from = resolve_fd(from_at(), dirs[i], kDir);
            if (!from) throw_errno(errno);
            if (::mkdirat(to_at(), dirs[i].c_str(), 0700) != 0 && errno != EEXIST) throw_errno(errno);
            UniqueFd to = resolve_fd(to_at(), dirs[i], kDir);
            if (!to) throw_errno(errno);
            names.push_back(dirs[i]);
            from_dirs.push_back(std::move(from));
            to_dirs.push_back(std::move(to));
        }
    }

    // The entry `name` of where it stands, at `path`, copied: the tree copy
    // takes only a file, or a link of the user's own (whose text is all a
    // reader takes).
    void copy(const std::string& name, const std::string& path) {
        struct stat st{};
        if (::fstatat(from_at(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw_errno(errno);
        const auto key = std::pair{st.st_dev, st.st_ino};
        if (S_ISREG(st.st_mode) && st.st_nlink > 1)
            if (auto it = copied.find(key); it != copied.end()) {
                if (::linkat(to_root, it->second.c_str(), to_at(), name.c_str(), 0) != 0) throw_errno(errno);
                return;
            }
        const TreeCopy how{.keeps = Keeps::all, .judge = [](const std::string&, const struct stat& found) {
                               if (!S_ISREG(found.st_mode) && !(S_ISLNK(found.st_mode) && is_users_own(found)))
                                   throw Error("not a regular file");
                           }};
        copy_tree(from_root, path, to_at(), name, how);
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) copied.emplace(key, path);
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
    s.copy(name, std::string(path));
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
