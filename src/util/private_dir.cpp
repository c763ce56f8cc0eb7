#include "util/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/random_hex.hpp"
#include "util/temp_copy.hpp"

namespace orik {
namespace fs = std::filesystem;
namespace {

std::string private_dir_prefix(std::string_view tag) { return fmt::format(".orik-wiki-{}-", tag); }

// The process id in `name` when it has exactly the form PrivateDir gives
// names with `prefix`: the id, "-", and random_hex's 16 lower-case digits.
std::optional<pid_t> private_dir_writer(std::string_view name, std::string_view prefix) {
    constexpr std::size_t kRandomDigits = 16;
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view random = name.substr(dash + 1);
    auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (random.size() != kRandomDigits || !std::all_of(random.begin(), random.end(), lower_hex)) return std::nullopt;
    return read_writer(name.substr(0, dash));
}

// Everything below the open directory `dir_fd`, found without following a link:
// each directory before what it holds, names in byte order within one.
// Directories are opened up for the owner on the way, since a program run in
// it may have closed them, so that they can be read, emptied and removed.
std::vector<TreeEntry> private_tree_entries(int dir_fd) {
    std::vector<TreeEntry> out;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        // Only this process works here (nobody, once its run has ended), so
        // a name found to be a directory still is one when it is opened by
        // its path.
        if (!dir.empty()) ::fchmodat(dir_fd, dir.c_str(), 0700, 0);
        int listing =
            ::openat(dir_fd, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (listing < 0) continue;
        std::size_t first_directory = pending.size();
        for (DirEntry& e : list_sorted(listing)) {
            std::string path = dir.empty() ? std::move(e.name) : dir + "/" + e.name;
            if (e.kind == EntryKind::directory) pending.push_back(path);
            out.push_back({std::move(path), e.kind});
        }
        // The first directory of the listing is read first.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_directory), pending.end());
    }
    return out;
}

// Removes the directory `name` in `parent`, open as `dir_fd`, with all it
// holds; what cannot be removed stays.
void remove_private_tree(int parent, const std::string& name, int dir_fd) {
    try {
        std::vector<TreeEntry> all = private_tree_entries(dir_fd);
        // What a directory holds comes after it, so backwards it goes first.
        for (auto e = all.rbegin(); e != all.rend(); ++e)
            ::unlinkat(dir_fd, e->path.c_str(), e->kind == EntryKind::directory ? AT_REMOVEDIR : 0);
    } catch (...) {
        // Out of memory: the directory stays, with whatever it holds.
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

PrivateDir::PrivateDir(const fs::path& parent, std::string_view tag)
    : name_(fmt::format("{}{}-{}", private_dir_prefix(tag), ::getpid(), random_hex())) {
    parent_.reset(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_) throw Error(os_error(errno));
    // mkdir never follows a link at the new name: one laid there fails it.
    if (::mkdirat(parent_.get(), name_.c_str(), 0700) != 0) throw Error(os_error(errno));
    fd_.reset(::openat(parent_.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) {
        int err = errno;
        ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
        throw Error(os_error(err));
    }
    // Whatever the umask, the owner must be able to work in it.
    ::fchmod(fd_.get(), 0700);
    path_ = parent / name_;
}

PrivateDir::~PrivateDir() { remove_private_tree(parent_.get(), name_, fd()); }

std::vector<TreeEntry> PrivateDir::entries() const { return private_tree_entries(fd()); }

void remove_ended_private_dirs(const fs::path& parent, std::string_view tag) {
    UniqueFd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) return;
    const std::string prefix = private_dir_prefix(tag);
    for (const DirEntry& e : list_sorted(::openat(parent_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        std::optional<pid_t> writer = private_dir_writer(e.name, prefix);
        if (e.kind != EntryKind::directory || !writer || !writer_ended(*writer)) continue;
        UniqueFd dir(::openat(parent_fd.get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir) remove_private_tree(parent_fd.get(), e.name, dir.get());
    }
}

}  // namespace orik
