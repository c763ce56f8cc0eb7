// Copying a skill's files out of a module directory, and comparing them with
// what the skills root holds, through open directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "access/dir_list.hpp"
#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/refusal.hpp"
#include "commands/pkg/install/skills.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"
#include "util/write_all.hpp"

namespace orik::commands::pkg::install {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

struct Opened {
    UniqueFd fd;
    struct stat st{};
};

// `relative` below the module, links staying inside it followed.
Opened open_in_module(int module, const std::string& relative) {
    Opened o{open_beneath(module, relative, kReadFlags), {}};
    if (!o.fd || ::fstat(o.fd.get(), &o.st) != 0) throw_errno(errno);
    return o;
}

// A module's file is copied only when it is the user's own: under a umask
// that lets others write, the module's directories are theirs to add to.
void require_own(const struct stat& st, const std::string& relative) {
    if (!is_users_own(st.st_uid))
        throw refused(orik::Refusal{.what = orik::Refusal::What::theirs,
                                    .place = relative,
                                    .owner = st.st_uid,
                                    .because = "a skill is copied only from files of yours",
                                    .remedies = {orik::remedy::install_where_shut()}});
}

std::string below(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

void copy_file_to(const Opened& from, int into, const std::string& name) {
    UniqueFd to(::openat(into, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to) throw_errno(errno);
    ::fcntl(from.fd.get(), F_SETFL, ::fcntl(from.fd.get(), F_GETFL) & ~O_NONBLOCK);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from.fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        write_all(to.get(), {buf, static_cast<std::size_t>(n)});
    }
    if (::fchmod(to.get(), from.st.st_mode & 0777) != 0) throw_errno(errno);
}

UniqueFd made_dir(int into, const std::string& name) {
    if (name.empty()) return UniqueFd(::fcntl(into, F_DUPFD_CLOEXEC, 3));
    if (::mkdirat(into, name.c_str(), 0777) != 0 && errno != EEXIST) throw_errno(errno);
    UniqueFd dir(::openat(into, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) throw_errno(errno);
    return dir;
}

void copy_tree(int module, const std::string& relative, const Opened& dir, int into);

// One entry found in a directory of the module: a link is followed only when
// the user running owns it, and only as far as the module.
void copy_entry(int module, const std::string& relative, int dir, const DirEntry& e, int into) {
    std::string path = below(relative, e.name);
    struct stat own{};
    if (::fstatat(dir, e.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) throw_errno(errno);
    require_own(own, path);
    Opened found = open_in_module(module, path);
    require_own(found.st, path);
    if (S_ISDIR(found.st.st_mode)) {
        // A link to a directory is copied as a file would be: refused.
        if (S_ISLNK(own.st_mode)) throw_errno(EISDIR);
        UniqueFd sub = made_dir(into, e.name);
        copy_tree(module, path, found, sub.get());
    } else if (S_ISREG(found.st.st_mode)) {
        copy_file_to(found, into, e.name);
    } else {
        throw Error(fmt::format("{} is not a regular file", utf8_lossy(path)));
    }
}

void copy_tree(int module, const std::string& relative, const Opened& dir, int into) {
    for (const DirEntry& e : list_sorted_in(dir.fd.get()))
        copy_entry(module, relative, dir.fd.get(), e, into);
}

// Whether two open entries hold the same names and bytes; `source` is reached
// below the module as `relative`.
bool same_open(int module, const std::string& relative, const Opened& a, int b_fd) {
    struct stat b{};
    if (::fstat(b_fd, &b) != 0) return false;
    if (S_ISREG(a.st.st_mode)) {
        if (!S_ISREG(b.st_mode) || a.st.st_size != b.st_size) return false;
        try {
            return read_to_end(a.fd.get()) == read_to_end(b_fd);
        } catch (const Error&) {
            return false;
        }
    }
    if (!S_ISDIR(a.st.st_mode) || !S_ISDIR(b.st_mode)) return false;
    std::vector<std::string> names = names_in_dir(a.fd.get(), "");
    if (names != names_in_dir(b_fd, "")) return false;
    for (const std::string& name : names) {
        std::string path = below(relative, name);
        UniqueFd a_child = open_beneath(module, path, kReadFlags);
        UniqueFd b_child(::openat(b_fd, name.c_str(), kReadFlags | O_CLOEXEC));
        Opened child{std::move(a_child), {}};
        if (!child.fd || !b_child || ::fstat(child.fd.get(), &child.st) != 0) return false;
        if (!same_open(module, path, child, b_child.get())) return false;
    }
    return true;
}

}  // namespace

void copy_skill_entry(int module, const std::string& source, int into, const std::string& name) {
    Opened found = open_in_module(module, source);
    require_own(found.st, source);
    if (S_ISDIR(found.st.st_mode)) {
        UniqueFd dir = made_dir(into, name);
        copy_tree(module, source, found, dir.get());
    } else if (S_ISREG(found.st.st_mode) && !name.empty()) {
        copy_file_to(found, into, name);
    } else {
        throw Error(fmt::format("{} is not a regular file", utf8_lossy(source)));
    }
}

bool same_tree(int module, const std::string& source, int root, const std::string& target) {
    Opened a{open_beneath(module, source, kReadFlags), {}};
    UniqueFd b(::openat(root, target.c_str(), kReadFlags | O_CLOEXEC));
    if (!a.fd || !b || ::fstat(a.fd.get(), &a.st) != 0) return false;
    return same_open(module, source, a, b.get());
}

std::vector<std::string> names_in_dir(int dir, const std::string& name) {
    std::vector<std::string> names;
    for (DirEntry& e : list_sorted(::openat(dir, name.empty() ? "." : name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)))
        names.push_back(std::move(e.name));
    return names;
}

}  // namespace orik::commands::pkg::install
