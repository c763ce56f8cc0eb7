/*
 * Takes a shared flock on a read-only descriptor; the lock lasts until the returned descriptor is
 * closed.
 */
#include "support/live_run.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <stdexcept>

namespace orik::test {

UniqueFd hold_as_a_live_run(const std::filesystem::path& path) {
    UniqueFd held(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!held || ::flock(held.get(), LOCK_SH) != 0) throw std::runtime_error("cannot hold " + path.string());
    return held;
}

}  // namespace orik::test
