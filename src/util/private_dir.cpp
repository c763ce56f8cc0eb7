#include "util/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/random_hex.hpp"

namespace orik {
namespace fs = std::filesystem;

PrivateDir::PrivateDir(const fs::path& parent, std::string_view tag)
    : name_(fmt::format(".orik-wiki-{}-{}", tag, random_hex())) {
    parent_.reset(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent_.get() < 0) throw Error(os_error(errno));
    // mkdir never follows a link at the new name: one laid there fails it.
    if (::mkdirat(parent_.get(), name_.c_str(), 0700) != 0) throw Error(os_error(errno));
    fd_.reset(::openat(parent_.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd_.get() < 0) {
        int err = errno;
        ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
        throw Error(os_error(err));
    }
    // Whatever the umask, the owner must be able to work in it.
    ::fchmod(fd_.get(), 0700);
    path_ = parent / name_;
}

PrivateDir::~PrivateDir() {
    try {
        std::vector<TreeEntry> all = entries();
        // What a directory holds comes after it, so backwards it goes first.
        for (auto e = all.rbegin(); e != all.rend(); ++e)
            ::unlinkat(fd(), e->path.c_str(), e->kind == EntryKind::directory ? AT_REMOVEDIR : 0);
    } catch (...) {
        // Out of memory: the directory stays, with whatever it holds.
    }
    ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
}

std::vector<TreeEntry> PrivateDir::entries() const {
    std::vector<TreeEntry> out;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        // Only this process works here, so a name found to be a directory
        // still is one when it is opened by its path.
        if (!dir.empty()) ::fchmodat(fd(), dir.c_str(), 0700, 0);
        int listing = ::openat(fd(), dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

}  // namespace orik
