#include "access/tree_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "access/dir_list.hpp"
#include "access/link_target.hpp"
#include "access/ownership.hpp"
#include "access/resolve_below.hpp"
#include "access/unique_fd.hpp"
#include "access/users_links.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"
#include "util/write_all.hpp"

namespace orik {
namespace {

// An entry looked at where it stands, through no link: a link is the link.
struct Looked {
    UniqueFd fd;  // O_PATH
    struct stat st{};
};

// `name` ("/"-separated names, "" for the directory itself) below the open
// directory `dir`.
Looked look(int dir, std::string_view name) {
    Looked at{resolve_fd(dir, name, {.last = AtLast::kept, .flags = O_PATH}), {}};
    if (!at.fd || ::fstat(at.fd.get(), &at.st) != 0) throw_errno(errno);
    return at;
}

// What `at` holds, opened with `flags`: the very entry looked at.
UniqueFd opened(const Looked& at, int flags) {
    UniqueFd fd = reopen(at.fd.get(), flags);
    if (!fd) throw_errno(errno);
    return fd;
}

// The bytes of `from` into `to`, both open, from where each stands: in the
// kernel where it can, else through a buffer.
void copy_contents(int from, int to) {
    for (bool in_kernel = true;;) {
        if (in_kernel) {
            ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n == 0) return;
            if (n > 0 || errno == EINTR) continue;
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

std::string joined(const std::string& path, const std::string& name) { return path.empty() ? name : path + "/" + name; }

class Copier {
public:
    Copier(int root, const TreeCopy& how) : root_(root), how_(how) {}

    // The entry `at`, which stands in the open directory `holder` at `path`
    // below the root, copied to `to` in the open directory `into` (its
    // entries into `into` itself, for an empty `to`).
    void copy(const Looked& at, int holder, const std::string& path, int into, const std::string& to) {
        if (how_.judge) how_.judge(path, at.st);
        if (S_ISDIR(at.st.st_mode)) return directory(at, path, into, to);
        if (S_ISREG(at.st.st_mode) && !to.empty()) return file(at, holder, into, to);
        if (S_ISLNK(at.st.st_mode) && !to.empty()) return link(at, into, to);
        throw Error(fmt::format("{} is not a regular file", utf8_lossy(path)));
    }

private:
    void directory(const Looked& at, const std::string& path, int into, const std::string& to) {
        UniqueFd from = opened(at, O_RDONLY | O_DIRECTORY);
        UniqueFd made;
        if (!to.empty()) {
            if (::mkdirat(into, to.c_str(), 0777) != 0) throw_errno(errno);
            made = resolve_fd(into, to, {.flags = O_RDONLY | O_DIRECTORY});
            if (!made) throw_errno(errno);
        }
        for (const DirEntry& e : list_sorted_in(from.get()))
            copy(look(from.get(), e.name), from.get(), joined(path, e.name), made ? made.get() : into, e.name);
    }

    void file(const Looked& at, int holder, int into, const std::string& to) {
        UniqueFd from = opened(at, O_RDONLY | O_NOCTTY);
        // Shut to others until it has what it keeps.
        UniqueFd made(::openat(into, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made) throw_errno(errno);
        copy_contents(from.get(), made.get());
        const Likeness kept = likeness_of(holder, at.st, root_);
        if (how_.keeps == Keeps::bits) return give_likeness(made.get(), Likeness{.bits = kept.bits});
        // No one but the run reaches such a copy: the set-id bits stay, as
        // an archive would read them from the file itself.
        give_likeness(made.get(), kept, at.st.st_mode & 07777);
        const timespec times[2] = {at.st.st_atim, at.st.st_mtim};
        if (::futimens(made.get(), times) != 0) throw_errno(errno);
    }

    void link(const Looked& at, int into, const std::string& to) const {
        std::optional<std::string> target = link_target(at.fd.get(), "");
        if (!target) throw_errno(errno);
        if (::symlinkat(target->c_str(), into, to.c_str()) != 0) throw_errno(errno);
        if (how_.keeps == Keeps::bits) return;
        // An archive records a link's own owner, group and time.
        UniqueFd made = resolve_fd(into, to, {.last = AtLast::kept, .flags = O_PATH});
        if (!made) throw_errno(errno);
        give_likeness(made.get(), Likeness{.owner = at.st.st_uid, .group = at.st.st_gid});
        const timespec times[2] = {at.st.st_atim, at.st.st_mtim};
        (void)::utimensat(into, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    int root_;
    const TreeCopy& how_;
};

// Up to `size` bytes of the open file `fd` into `into`, fewer only at its
// end: how many, or -1 where it cannot be read.
ssize_t read_full(int fd, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Whether two open files hold the same bytes.
bool same_bytes(int a, int b) {
    constexpr std::size_t kChunk = 1 << 16;
    std::vector<char> left(kChunk), right(kChunk);
    for (;;) {
        ssize_t n = read_full(a, left.data(), kChunk), m = read_full(b, right.data(), kChunk);
        if (n < 0 || n != m || std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) != 0) return false;
        if (static_cast<std::size_t>(n) < kChunk) return true;
    }
}

bool same_entry(const Looked& a, const Looked& b, const std::function<bool(const struct stat&)>& b_counts) {
    if (b_counts && !b_counts(b.st)) return false;
    if ((a.st.st_mode & S_IFMT) != (b.st.st_mode & S_IFMT)) return false;
    if (S_ISLNK(a.st.st_mode)) {
        std::optional<std::string> to_a = link_target(a.fd.get(), ""), to_b = link_target(b.fd.get(), "");
        return to_a && to_b && *to_a == *to_b;
    }
    if (S_ISREG(a.st.st_mode))
        return a.st.st_size == b.st.st_size &&
               same_bytes(opened(a, O_RDONLY | O_NOCTTY).get(), opened(b, O_RDONLY | O_NOCTTY).get());
    if (!S_ISDIR(a.st.st_mode)) return false;
    UniqueFd dir_a = opened(a, O_RDONLY | O_DIRECTORY), dir_b = opened(b, O_RDONLY | O_DIRECTORY);
    std::vector<DirEntry> in_a = list_sorted_in(dir_a.get()), in_b = list_sorted_in(dir_b.get());
    if (in_a.size() != in_b.size()) return false;
    for (std::size_t i = 0; i < in_a.size(); ++i)
        if (in_a[i].name != in_b[i].name ||
            !same_entry(look(dir_a.get(), in_a[i].name), look(dir_b.get(), in_b[i].name), b_counts))
            return false;
    return true;
}

}  // namespace

void copy_tree(int root, std::string_view from, int into, const std::string& name, const TreeCopy& how) {
    Resolved top = resolve_below(root, from, {.last = AtLast::kept, .flags = O_PATH, .parent = true});
    struct stat st{};
    if (!top || ::fstat(top.fd.get(), &st) != 0) throw_errno(top ? errno : top.error);
    Looked at{std::move(top.fd), st};
    const std::string shown = how.at.empty() ? std::string(from) : joined(how.at, std::string(from));
    Copier(root, how).copy(at, top.parent ? top.parent.get() : root, shown, into, name);
}

bool same_tree(int a_root, std::string_view a, int b_root, std::string_view b,
               const std::function<bool(const struct stat&)>& b_counts) {
    try {
        return same_entry(look(a_root, a), look(b_root, b), b_counts);
    } catch (const Error&) {
        return false;
    }
}

}  // namespace orik
