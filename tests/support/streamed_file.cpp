/*
 * Polls a process's descriptors until one is an open regular file of the wanted size below a
 * directory. The size must match exactly, so a file that passes through it between two polls can
 * be missed.
 */
#include "support/streamed_file.hpp"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace orik::test {
namespace fs = std::filesystem;

namespace {

// Whether `pid` holds such a file open now.
bool holds_streamed(int pid, const std::string& below, std::uint64_t bytes) {
    std::error_code ec;
    // A process that has ended or cannot be read sets `ec`, which counts as not found.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        // An unnamed file reads as "<dir>/#<inode> (deleted)".
        std::error_code link_ec;
        // A descriptor may close between listing and reading; that one is skipped.
        std::string target = fs::read_symlink(it->path(), link_ec).string();
        struct stat st{};
        // stat goes through the /proc link to the open file itself, so it works without a name.
        if (!link_ec && target.starts_with(below) && ::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) == bytes)
            return true;
    }
    return false;
}

}  // namespace

bool wait_for_streamed(int pid, const fs::path& dir, std::uint64_t bytes) {
    using namespace std::chrono_literals;
    // /proc shows resolved paths, so `dir` is resolved too. The final slash keeps "/tmp/a" from
    // matching "/tmp/ab/x".
    const std::string below = fs::canonical(dir).string() + "/";
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        if (holds_streamed(pid, below, bytes)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace orik::test
