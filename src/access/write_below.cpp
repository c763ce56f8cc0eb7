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
// Named rather than file-local: a unity batch is one file to the compiler.
namespace below {

// The names of a path below the root; nothing when it could name a place
// outside it or names no file.
std::optional<std::vector<std::string>> names_below(const fs::path& relative) {
    PartsBelow below = parts_below(relative.native());
    if (!below.refused.empty()) return std::nullopt;
    return std::vector<std::string>(below.parts.begin(), below.parts.end());
}

// The first `count` of `names`, as a path below the root.
std::string joined(const std::vector<std::string>& names, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) path += (i ? "/" : "") + names[i];
    return path;
}

// The directory `path` below the open directory `root`, reached through no
// link and made with the missing ones on the way.
Resolved made_below(int root, const std::string& path) {
    return resolve_below(root, path, {.make = Make::all, .flags = O_RDONLY | O_DIRECTORY});
}

// Removes the directories `made` (paths below the open directory `root`,
// outermost first, as Resolved::made gives them) again, innermost first,
// each reached through no link and only while it is empty.
void unmake(int root, const std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        const std::size_t cut = it->rfind('/');
        if (cut == std::string::npos) {
            ::unlinkat(root, it->c_str(), AT_REMOVEDIR);
        } else if (UniqueFd parent = resolve_fd(root, it->substr(0, cut), {.flags = O_PATH | O_DIRECTORY})) {
            ::unlinkat(parent.get(), it->c_str() + cut + 1, AT_REMOVEDIR);
        }
    }
}

UniqueFd held_copy(int root) {
    UniqueFd fd(::fcntl(root, F_DUPFD_CLOEXEC, 3));
    if (!fd) throw_errno(errno);
    return fd;
}

Placement refusal(std::string why) { return {.outcome = Placed::refused, .refused = std::move(why)}; }

}  // namespace below

struct FileBelow::State {
    BelowOptions options;
    std::string refused;
    UniqueFd root;
    // The directory the file goes in, and those made on the way to it,
    // which go again when no file ends up there.
    UniqueFd dir;
    std::vector<std::string> made;
    std::string name;
    std::string temp;
    UniqueFd fd;
    // Set once commit() begins: the temporary is then closed for good, and
    // a second commit would put a new, empty one over the file.
    bool spent = false;
    bool committed = false;

    ~State() {
        if (!committed && root) below::unmake(root.get(), made);
    }
};

FileBelow::FileBelow(int root, const fs::path& shown, const fs::path& relative, const BelowOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = options;
    std::optional<std::vector<std::string>> parts = below::names_below(relative);
    if (!parts) {
        s.refused = fmt::format("{} does not stay below {}", relative.string(), shown.string());
        return;
    }
    s.root = below::held_copy(root);
    Resolved dir = below::made_below(s.root.get(), below::joined(*parts, parts->size() - 1));
    s.made = std::move(dir.made);
    if (!dir && dir.error == ELOOP) {
        s.refused = fmt::format("{} is a link", dir.stopped);
        return;
    }
    if (!dir) throw_errno(dir.error);
    s.dir = std::move(dir.fd);
    s.name = std::move(parts->back());
}

FileBelow::~FileBelow() {
    State& s = *state_;
    s.fd.reset();
    if (!s.temp.empty() && !s.committed) ::unlinkat(s.dir.get(), s.temp.c_str(), 0);
    // The state goes last: it removes the directories made when no file was
    // put in them.
}

const std::string& FileBelow::refused() const { return state_->refused; }

int FileBelow::fd() {
    State& s = *state_;
    if (!s.refused.empty()) throw Error(s.refused);
    if (s.spent) throw Error(fmt::format("{} was already committed", s.name));
    if (s.fd) return s.fd.get();
    TempCopy copy = create_temp_copy(s.dir.get(), s.name);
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
    int dir = s.dir.get();
    // What it replaces is known only now, the file having been written in
    // the meantime: the likeness is given last, before the rename. The root
    // is what the run holds: another user may have made the directories
    // below it (in a target open to all).
    Likeness kept = likeness_at(dir, final_name.c_str(), s.root.get());
    give_likeness(file, kept, s.options.mode ? s.options.mode : kept.bits ? kept.bits : new_file_bits(dir));
    if (s.options.sync && ::fsync(file) != 0) throw_errno(errno);
    if (::close(s.fd.release()) != 0) throw_errno(errno);
    if (::renameat(dir, s.temp.c_str(), dir, final_name.c_str()) != 0) throw_errno(errno);
    s.committed = true;
    if (s.options.leftovers) s.options.leftovers->remove_for(dir, s.name);
}

struct Placer::State {
    fs::path shown;
    UniqueFd root;
    // The directory the last entry went in, by its path below the root:
    // entries given one after another in an archive's order mostly share
    // it, and it is not looked up again for each.
    std::string at;
    UniqueFd dir;

    // The directory `names` leads to below the root, made where missing
    // (those made for it in `made`); the refusal where a link or no
    // directory stands on the way. With `entry`, the path names a directory
    // to place: anything else but a link at its name `existed`.
    Placement go_to(const std::vector<std::string>& names, std::vector<std::string>& made, bool entry = false) {
        std::string path = below::joined(names, names.size());
        if (dir && path == at) return {};
        dir.reset();
        Resolved found = below::made_below(root.get(), path);
        made = std::move(found.made);
        if (!found) {
            below::unmake(root.get(), made);
            if (found.error == ELOOP) return below::refusal(fmt::format("{} is a link", found.stopped));
            if (found.error == ENOTDIR && entry && found.stopped == path) return {.outcome = Placed::existed};
            if (found.error == ENOTDIR) return below::refusal(fmt::format("{} is not a directory", found.stopped));
            throw_errno(found.error);
        }
        at = std::move(path);
        dir = std::move(found.fd);
        return {};
    }

    // Keeps the way to an entry placed; leaves no directory made for one
    // that was not.
    Placement settle(Placement placed, const std::vector<std::string>& made) {
        if (placed.outcome != Placed::done && !made.empty()) {
            dir.reset();
            below::unmake(root.get(), made);
        }
        return placed;
    }
};

Placer::Placer(int root, fs::path shown) : state_(std::make_unique<State>()) {
    state_->shown = std::move(shown);
    state_->root = below::held_copy(root);
}

Placer::~Placer() = default;

Placement Placer::move(const fs::path& relative, int from, const std::string& name) {
    State& s = *state_;
    std::optional<std::vector<std::string>> parts = below::names_below(relative);
    if (!parts) return below::refusal(fmt::format("{} does not stay below {}", relative.string(), s.shown.string()));
    const std::string to = parts->back();
    parts->pop_back();
    std::vector<std::string> made;
    if (Placement way = s.go_to(*parts, made); way.outcome == Placed::refused) return way;
    int err = rename_new(from, name.c_str(), s.dir.get(), to.c_str());
    if (err != 0 && err != EEXIST) {
        s.settle({.outcome = Placed::refused}, made);
        throw_errno(err);
    }
    return s.settle({.outcome = err == EEXIST ? Placed::existed : Placed::done}, made);
}

Placement Placer::directory(const fs::path& relative) {
    State& s = *state_;
    std::optional<std::vector<std::string>> parts = below::names_below(relative);
    if (!parts) return below::refusal(fmt::format("{} does not stay below {}", relative.string(), s.shown.string()));
    std::vector<std::string> made;
    return s.go_to(*parts, made, true);
}

}  // namespace orik
