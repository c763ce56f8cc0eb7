#include "access/put_in_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "access/dir_list.hpp"
#include "access/fs.hpp"
#include "access/ended_run.hpp"
#include "access/temp_copy.hpp"
#include "util/error.hpp"
#include "util/interruption.hpp"
#include "util/write_all.hpp"

namespace orik {
namespace {

// Makes something at a fresh temp_copy_name of `name` in `made` with `make`
// (0 or the system error number). Nobody can have laid anything at a fresh
// name in advance, but a name that is taken all the same costs one more try,
// not the work. 0 or the last error.
int at_fresh_name(std::string_view name, std::string& made, const std::function<int(const char*)>& make) {
    constexpr int kTries = 16;
    int err = EEXIST;
    for (int i = 0; i < kTries && err == EEXIST; ++i) {
        made = temp_copy_name(name);
        err = make(made.c_str());
    }
    return err;
}

// 0 or the system error number, as rename_new gives it.
int rename_over(int dir, const char* from, const char* to, OnExisting existing) {
    if (existing == OnExisting::keep) return rename_new(dir, from, dir, to);
    return ::renameat(dir, from, dir, to) == 0 ? 0 : errno;
}

void copy_all(int from, int to, const Interruptible* interruptions) {
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        // Hundreds of MiB take a while; a stop waits for one chunk at most.
        if (interruptions) interruptions->stop_if_interrupted();
        ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        write_all(to, {buffer.data(), static_cast<std::size_t>(n)});
        at += n;
    }
}

// create_new_file's work: 0, or the system error number with no file left.
int make_new_file(int dir, const char* name, std::optional<unsigned> mode, UniqueFd& made) {
    UniqueFd fd(::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.value_or(0666)));
    if (!fd) return errno;
    if (mode && ::fchmod(fd.get(), *mode) != 0) {
        int err = errno;
        fd.reset();
        ::unlinkat(dir, name, 0);
        return err;
    }
    made = std::move(fd);
    return 0;
}

// Fails on what refuse_unreplaceable refuses, `st` describing what stands
// at the name.
void refuse_kind(const struct stat& st) {
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
    const char* kind = other_kind_text(st.st_mode);
    throw Error(fmt::format("{} stands there, and only a file or a link is ever replaced",
                            kind ? kind : "an entry of an unknown kind"));
}

// The process's umask as /proc tells it: reading it by setting it would
// change it under the feet of any other thread that creates a file
// meanwhile. 022 where it cannot be read.
mode_t process_umask() {
    std::optional<std::string> status = try_read_file("/proc/self/status");
    constexpr std::string_view kField = "\nUmask:";
    std::size_t at = status ? status->find(kField) : std::string::npos;
    if (at == std::string::npos) return 022;
    std::string_view rest = std::string_view(*status).substr(at + kField.size());
    while (rest.starts_with(' ') || rest.starts_with('\t')) rest.remove_prefix(1);
    unsigned mask = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), mask, 8).ec != std::errc()) return 022;
    return static_cast<mode_t>(mask & 0777);
}

}  // namespace

int link_in_place(int file, int dir, const std::string& name, OnExisting existing) {
    // A link never lays a name over another: where none stands, the one
    // call does it all.
    int err = link_open_file(file, dir, name.c_str());
    if (err != EEXIST || existing == OnExisting::keep) return err;
    std::string temp;
    if ((err = at_fresh_name(name, temp, [&](const char* at) { return link_open_file(file, dir, at); }))) return err;
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) == 0) return 0;
    err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return err;
}

Likeness likeness_to_replace(int dir, const std::string& name) {
    refuse_unreplaceable(dir, name);
    return likeness_at(dir, name.c_str());
}

int link_open_file(int file, int dir, const char* name) {
    std::string self = fmt::format("/proc/self/fd/{}", file);
    return ::linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int rename_new(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without that rename: link() never lays a name over an
    // existing one either. A directory cannot be linked; renamed, it
    // replaces at most an empty directory.
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) {
        int err = errno;
        struct stat st{};
        if (err != EPERM || ::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            return err;
        return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
    }
    ::unlinkat(from_dir, from, 0);
    return 0;
}

int exchange_entries(int a_dir, const char* a, int b_dir, const char* b) {
    return ::renameat2(a_dir, a, b_dir, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

UniqueFd create_new_file(int dir, const char* name, std::optional<unsigned> mode) {
    UniqueFd fd;
    if (int err = make_new_file(dir, name, mode, fd)) throw_errno(err);
    return fd;
}

TempCopy create_temp_copy(int dir, std::string_view name) {
    TempCopy copy;
    // Locked from the moment it has a name to the moment it is put, or its
    // writer ends: a name another run took meanwhile for a killed writer's
    // is passed over for another.
    auto make = [&](const char* at) {
        if (int err = make_new_file(dir, at, 0600, copy.fd)) return err;
        if (hold_as_running(copy.fd.get())) return 0;
        copy.fd.reset();
        return EEXIST;
    };
    if (int err = at_fresh_name(name, copy.name, make)) throw_errno(err);
    return copy;
}

unsigned new_file_bits(int dir) {
    UniqueFd probe(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    struct stat st{};
    if (probe && ::fstat(probe.get(), &st) == 0) return st.st_mode & 0777;
    return 0666 & ~process_umask();
}

TempBeside::TempBeside(int dir, std::string name, std::optional<unsigned> mode, const Likeness* kept)
    : dir_(dir), name_(std::move(name)) {
    final_ = kept ? *kept : likeness_at(dir_, name_.c_str());
    if (mode) final_.bits = mode;
    if (!final_.bits) final_.bits = new_file_bits(dir_);
    TempCopy copy = create_temp_copy(dir_, name_);
    fd_ = std::move(copy.fd);
    temp_ = std::move(copy.name);
    struct stat made{};
    if (::fstat(fd_.get(), &made) != 0) {
        const int err = errno;
        fd_.reset();
        ::unlinkat(dir_, temp_.c_str(), 0);
        throw_errno(err);
    }
    if (!final_.owner) final_.owner = made.st_uid;
    if (!final_.group) final_.group = made.st_gid;
}

TempBeside::TempBeside(int dir, std::string name, std::optional<unsigned> mode)
    : TempBeside(dir, std::move(name), mode, nullptr) {}

TempBeside::TempBeside(int dir, std::string name, const Likeness& kept)
    : TempBeside(dir, std::move(name), std::nullopt, &kept) {}

TempBeside::~TempBeside() {
    fd_.reset();
    if (!put_) ::unlinkat(dir_, temp_.c_str(), 0);
}

void TempBeside::put(OnExisting existing) {
    give_likeness(fd_.get(), final_);
    if (::close(fd_.release()) != 0) throw_errno(errno);
    if (int err = rename_over(dir_, temp_.c_str(), name_.c_str(), existing)) throw_errno(err);
    put_ = true;
}

void replace_file_in(int dir, const std::string& name, std::string_view bytes, std::optional<unsigned> mode) {
    TempBeside file(dir, name, mode);
    write_all(file.fd(), bytes);
    if (::fsync(file.fd()) != 0) throw_errno(errno);
    file.put();
}

void refuse_unreplaceable(int dir, const std::string& name) {
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) refuse_kind(st);
}

UniqueFd put_file_in_place(int file, int dir, const std::string& name, OnExisting existing,
                           const Interruptible* interruptions) {
    // The copy is made first, whichever way the move goes: it knows the
    // likeness the file at `name` is to have (that of the file it replaces,
    // else what a new file there gets), and the linked file takes the same.
    // Reading the umask by setting it would be done under the feet of any
    // other thread that creates a file meanwhile.
    TempBeside copy(dir, name, likeness_to_replace(dir, name));
    struct stat own{};
    if (::fstat(file, &own) != 0) throw_errno(errno);
    // The file takes the final likeness only to be linked in at `name`, and
    // keeps its own when it is copied instead.
    give_likeness(file, copy.likeness());
    int linked = link_in_place(file, dir, name, existing);
    if (linked == 0) {
        UniqueFd placed(::fcntl(file, F_DUPFD_CLOEXEC, 3));
        if (!placed) throw_errno(errno);
        return placed;
    }
    // Given back to its owner before anything else: the owner at least is
    // always the user's to take back, the group where they are in it.
    give_likeness(file, Likeness{.owner = own.st_uid, .group = own.st_gid}, own.st_mode & 07777);
    if (linked == EEXIST && existing == OnExisting::keep) throw_errno(EEXIST);
    // Another file system, most likely.
    copy_all(file, copy.fd(), interruptions);
    UniqueFd placed(::fcntl(copy.fd(), F_DUPFD_CLOEXEC, 3));
    if (!placed) throw_errno(errno);
    copy.put(existing);
    return placed;
}

void remove_if_same(int dir, const std::string& name, int file) {
    struct stat there{}, held{};
    if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(file, &held) == 0 &&
        there.st_dev == held.st_dev && there.st_ino == held.st_ino)
        ::unlinkat(dir, name.c_str(), 0);
}

}  // namespace orik
