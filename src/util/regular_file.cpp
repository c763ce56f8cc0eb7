#include "util/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace orik {

// O_NONBLOCK keeps open() from waiting for a writer on a FIFO; the fstat then
// turns the FIFO away before any read.
RegularFile::RegularFile(const std::filesystem::path& path)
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

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool RegularFile::read_up_to(std::uint64_t limit, std::string& out) const {
    out.clear();
    if (fd_ < 0) return false;
    limit = std::min(limit, kRegularFileCeiling + 1);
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

std::optional<std::string> RegularFile::read_at(std::uint64_t offset, std::uint64_t n) const {
    if (fd_ < 0 || n > kRegularFileCeiling) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        std::uint64_t at = offset + done;
        if (at < offset || at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::nullopt;
        ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at));
        if (got == 0) return std::nullopt;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    return out;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t cap) {
    cap = std::min(cap, kRegularFileCeiling);
    RegularFile file(path);
    if (!file.ok() || file.size() > cap) return std::nullopt;
    std::string out;
    // One byte past the cap tells a file that grew since the fstat.
    if (!file.read_up_to(cap + 1, out) || out.size() > cap) return std::nullopt;
    return out;
}

std::optional<std::string> read_regular_head(const std::filesystem::path& path, std::uint64_t n) {
    RegularFile file(path);
    if (!file.ok()) return std::nullopt;
    std::string out;
    if (!file.read_up_to(std::min(n, kRegularFileCeiling), out)) return std::nullopt;
    return out;
}

}  // namespace orik
