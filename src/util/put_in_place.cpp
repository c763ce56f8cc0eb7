#include "util/put_in_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "util/error.hpp"
#include "util/interruption.hpp"
#include "util/temp_copy.hpp"
#include "util/write_all.hpp"

namespace orik {
namespace fs = std::filesystem;
namespace {

fs::path temp_beside(const fs::path& path) {
    fs::path dir = path.parent_path();
    std::string name = temp_copy_name(path.filename().native());
    return dir.empty() ? fs::path(name) : dir / name;
}

// 0 or the system error number, as rename_new gives it.
int rename_over(const fs::path& from, const fs::path& to, OnExisting existing) {
    if (existing == OnExisting::keep) return rename_new(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void copy_all(int from, int to, const Interruptible* interruptions) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // Hundreds of MiB take a while; a stop waits for one chunk at most.
        if (interruptions) interruptions->stop_if_interrupted();
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        write_all(to, {buffer.data(), static_cast<std::size_t>(n)});
    }
}

}  // namespace

int rename_new(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without that rename: link() never lays a name over an
    // existing one either.
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
    ::unlinkat(from_dir, from, 0);
    return 0;
}

UniqueFd create_new_file(int dir, const char* name, std::optional<unsigned> mode) {
    UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.value_or(0666)));
    if (!fd) throw_errno(errno);
    if (mode && ::fchmod(fd.get(), *mode) != 0) {
        int err = errno;
        fd.reset();
        ::unlinkat(dir, name, 0);
        throw_errno(err);
    }
    return fd;
}

TempBeside::TempBeside(const fs::path& path, std::optional<unsigned> mode)
    : path_(path), temp_(temp_beside(path)), fd_(create_new_file(AT_FDCWD, temp_.c_str(), mode)) {}

TempBeside::~TempBeside() {
    fd_.reset();
    if (!put_) ::unlink(temp_.c_str());
}

void TempBeside::put(OnExisting existing) {
    if (::close(fd_.release()) != 0) throw_errno(errno);
    if (int err = rename_over(temp_, path_, existing)) throw_errno(err);
    put_ = true;
}

void move_file_into_place(const fs::path& from, const fs::path& to, OnExisting existing,
                          const Interruptible* interruptions) {
    // The copy's file is made first, whichever way the move goes: the kernel
    // gives it the umask's bits, which the moved file takes. Reading the
    // umask would mean setting it, under the feet of any other thread that
    // creates a file meanwhile.
    TempBeside copy(to);
    struct stat made{};
    if (::fstat(copy.fd(), &made) != 0) throw_errno(errno);
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw_errno(errno);
    if (::fchmod(in.get(), made.st_mode & 07777) != 0) throw_errno(errno);
    int moved = rename_over(from, to, existing);
    if (moved == 0) return;
    if (moved == EEXIST && existing == OnExisting::keep) throw_errno(EEXIST);
    // Another file system, most likely.
    copy_all(in.get(), copy.fd(), interruptions);
    copy.put(existing);
    ::unlink(from.c_str());
}

}  // namespace orik
