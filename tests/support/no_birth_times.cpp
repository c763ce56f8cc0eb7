/*
 * Makes an 8 MiB image, formats it as ext4 and loop-mounts it on the directory, inside a new mount
 * namespace. Each step needs the one before it, and a failed one gives false.
 */
#include "support/no_birth_times.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "access/process.hpp"
#include "access/unique_fd.hpp"

namespace orik::test {

bool mount_without_birth_times(const std::filesystem::path& dir, const std::filesystem::path& image_dir) {
    // Private propagation keeps the later mount from spreading to the parent's namespace where /
    // is shared.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string image = (image_dir / "no-birth-times.img").string();
    UniqueFd file(::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file || ::ftruncate(file.get(), 8 << 20) != 0) return false;
    file.reset();
    ProcessOptions quiet;
    quiet.capture_stdout = quiet.capture_stderr = true;
    quiet.null_stdin = true;
    try {
        // The mount is tried only once mkfs has succeeded; an exception from either counts as a
        // failure too.
        return run_process({"mkfs.ext4", "-q", "-F", "-I", "128", image}, quiet).success() &&
               run_process({"mount", "-o", "loop", image, dir.string()}, quiet).success();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace orik::test
