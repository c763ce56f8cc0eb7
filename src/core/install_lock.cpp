// The inter-process install lock of core::state.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "core/state.hpp"
#include "util/error.hpp"
#include "util/temp_copy.hpp"
#include "util/unique_fd.hpp"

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

// A run killed while it replaced a state file (or a cached tarball) leaves
// the temporary copy behind. With the lock held no other install is writing
// one, so each run starts by clearing what dead runs left.
void hold(UniqueFd fd) {
    INSTALL_LOCK = std::move(fd);
    std::filesystem::path root = prefix();
    remove_orphaned_temp_copies(root);
    remove_orphaned_temp_copies(root / ".cache");
}

int flock_retrying(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

void acquire_install_lock() {
    std::lock_guard guard(g_holder_mutex);
    if (INSTALL_LOCK) return;

    ensure_prefix();
    std::filesystem::path path = prefix() / ".install.lock";

    // Close-on-exec: a package script, or a daemon it leaves behind, must never
    // inherit the descriptor and keep the lock after this process is gone.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) {
        warn(fmt::format("warning: could not open the install lock ({}): {}. Continuing without it; concurrent "
                         "installs may interleave.\n",
                         path.string(), os_error(errno)));
        return;
    }

    if (flock_retrying(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        hold(std::move(fd));
        return;
    }
    int err = errno;
    if (err == EWOULDBLOCK) {
        warn("waiting for another orik-wiki install to finish...\n");
        if (flock_retrying(fd.get(), LOCK_EX) == 0) {
            hold(std::move(fd));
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
