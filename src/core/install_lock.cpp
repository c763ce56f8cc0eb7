// The inter-process install lock of core::state.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "access/ownership.hpp"
#include "access/place_error.hpp"
#include "access/private_dir.hpp"
#include "access/temp_copy.hpp"
#include "access/unique_fd.hpp"
#include "core/held_prefix.hpp"
#include "core/state.hpp"
#include "util/error.hpp"

namespace orik::core::state {
namespace {

// The open lock file once the lock is held. Filled at most once and never
// emptied: the descriptor stays open, and the lock held, until the process
// exits and the system releases it.
std::mutex g_holder_mutex;
UniqueFd INSTALL_LOCK;

void warn(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// A run killed while it replaced a state file leaves the temporary copy
// behind, and one killed while it downloaded a tarball where the cache makes
// no unnamed files the private directory holding it. With the lock held no
// other install is writing either, so each run starts by clearing what dead
// runs left.
void hold(UniqueFd fd, const HeldPrefix& prefix) {
    INSTALL_LOCK = std::move(fd);
    remove_orphaned_temp_copies(prefix.fd());
    remove_orphaned_temp_copies(prefix.cache());
    // A run's holds one tarball and nothing else: a directory of the user's
    // renamed to that form by another user is left whole.
    remove_ended_private_dirs(prefix.cache(), kFetchedTag, [](const DirEntry& held) {
        return held.kind == EntryKind::file && held.name.ends_with(".tgz");
    });
}

// Anyone who may open the lock file can hold the lock, and a read-only
// descriptor is enough for that: so only those who may write it may read it.
// Only the file's owner can change its bits, and only a file of the user
// running is changed: one this run made, or one found with no other name.
// A file that has one elsewhere too (another user may link any file there
// where the system lets them) is that place's, whose bits are not the
// lock's to change.
void shut_to_readers_only(int fd, bool made) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !is_users_own(st) || (!made && st.st_nlink != 1)) return;
    mode_t mode = st.st_mode & 07777;
    mode_t shut = mode & ~((~mode & 0222) << 1);
    if (shut != mode) ::fchmod(fd, shut);
}

// The lock file, made where none stands yet. A new one takes what a file
// made there keeps (made_likeness): made root's in the user's own prefix
// under sudo, it would shut every later run of the user's out of the lock.
// Close-on-exec: a package script, or a daemon it leaves behind, must never
// inherit the descriptor and keep the lock after this process is gone.
// Through no link another user laid, and without waiting on a pipe laid at
// its name. Empty, with errno set, when it cannot be opened.
UniqueFd open_lock_file(int prefix) {
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Removed between the two opens, it is made again.
    for (int tries = 0; tries < 4; ++tries) {
        UniqueFd made(::openat(prefix, kInstallLockName, kFlags | O_CREAT | O_EXCL, 0666));
        if (made) {
            // Its bits first, while it is still the user's to change.
            shut_to_readers_only(made.get(), true);
            give_made(made.get(), prefix);
            return made;
        }
        if (errno != EEXIST) return made;
        UniqueFd found(::openat(prefix, kInstallLockName, kFlags));
        if (found) shut_to_readers_only(found.get(), false);
        if (found || errno != ENOENT) return found;
    }
    return UniqueFd();
}

int flock_retrying(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

void acquire_install_lock(const HeldPrefix& prefix) {
    std::lock_guard guard(g_holder_mutex);
    if (INSTALL_LOCK) return;

    std::filesystem::path path = prefix.path() / kInstallLockName;
    UniqueFd fd = open_lock_file(prefix.fd());
    int open_error = errno;
    struct stat st{};
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        open_error = EINVAL;
        fd.reset();
    }
    if (!fd) {
        // Whose the lock file is, or the prefix where there is none to
        // open, where that is why it cannot be opened: a prefix that `sudo`
        // or a team mate made. Its commands come as hints of the envelope.
        std::string advice;
        if (open_error == EACCES || open_error == EPERM) {
            Place whole{prefix.fd(), prefix.path()};
            if (std::optional<Refusal> refusal =
                    refusal_at(Place{prefix.fd(), prefix.path(), kInstallLockName}, &whole))
                advice = " " + told_in_warning(*refusal) + ".";
        }
        warn(fmt::format("warning: could not open the install lock ({}): {}. Continuing without it; concurrent "
                         "installs may interleave.{}\n",
                         path.string(), os_error(open_error), advice));
        return;
    }

    if (flock_retrying(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        hold(std::move(fd), prefix);
        return;
    }
    int err = errno;
    if (err == EWOULDBLOCK) {
        warn("waiting for another orik-wiki install to finish...\n");
        if (flock_retrying(fd.get(), LOCK_EX) == 0) {
            hold(std::move(fd), prefix);
            return;
        }
        warn(fmt::format("warning: could not take the install lock: {}. Continuing without it; concurrent installs "
                         "may interleave.\n",
                         os_error(errno)));
    } else {
        warn(fmt::format("warning: this filesystem cannot lock ({}). Continuing without the install lock; concurrent "
                         "installs may interleave.\n",
                         os_error(err)));
    }
}

}  // namespace orik::core::state
