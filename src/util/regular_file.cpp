#include "util/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orik {
namespace {

// An open regular file, or -1. O_NONBLOCK keeps open() from waiting for a
// writer on a FIFO; the fstat then turns the FIFO away before any read.
class RegularFd {
public:
    explicit RegularFd(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
        if (fd_ < 0) return;
        struct stat st;
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~RegularFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    RegularFd(const RegularFd&) = delete;
    RegularFd& operator=(const RegularFd&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint64_t size() const { return size_; }

    // Up to `limit` bytes; stops early at the end of the file. False on a read error.
    bool read_up_to(std::uint64_t limit, std::string& out) const {
        out.clear();
        char buf[65536];
        while (out.size() < limit) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
            ssize_t n = ::read(fd_, buf, want);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t cap) {
    cap = std::min(cap, kRegularFileCeiling);
    RegularFd file(path);
    if (!file.ok() || file.size() > cap) return std::nullopt;
    std::string out;
    // One byte past the cap tells a file that grew since the fstat.
    if (!file.read_up_to(cap + 1, out) || out.size() > cap) return std::nullopt;
    return out;
}

std::optional<std::string> read_regular_head(const std::filesystem::path& path, std::uint64_t n) {
    RegularFd file(path);
    if (!file.ok()) return std::nullopt;
    std::string out;
    if (!file.read_up_to(std::min(n, kRegularFileCeiling), out)) return std::nullopt;
    return out;
}

}  // namespace orik
