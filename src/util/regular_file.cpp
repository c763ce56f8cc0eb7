#include "util/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "util/error.hpp"
#include "util/users_links.hpp"

namespace orik {

namespace {

struct Opened {
    int fd = -1;
    std::uint64_t size = 0;
    int error = 0;  // with no descriptor: the system error, or 0 for "not a regular file"
};

// The open file `fd` (closed here unless it is a regular file, then left
// to block on reads as usual), or the error that kept it from opening.
Opened judged(int fd) {
    if (fd < 0) return {.error = errno};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return {.error = err};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    // Reads then wait as they would have without O_NONBLOCK.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {.fd = fd, .size = static_cast<std::uint64_t>(st.st_size)};
}

// O_NONBLOCK keeps open() from waiting for a writer on a FIFO, O_NOCTTY a
// terminal from becoming the controlling one; judged() then turns both away
// before any read.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

Opened open_regular(int dir, const char* path, int flags = 0) { return judged(::openat(dir, path, kReadFlags | flags)); }

// The file a path names, its directory reached by the path as given (the
// user's choice) and a link at its name gone through only where the user
// running owns it: a file another user pointed a link at, where they may
// write, is never read to be sent away.
Opened open_named(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return open_regular(AT_FDCWD, path.c_str());
    const std::filesystem::path dir = path.parent_path();
    UniqueFd parent(::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return {.error = errno};
    UniqueFd found = reach_through_own_links(parent.get(), name);
    if (!found) return {.error = errno};
    return judged(reopen(found.get(), kReadFlags).release());
}

}  // namespace

RegularFile::RegularFile(const std::filesystem::path& path) {
    Opened opened = open_named(path);
    if (opened.fd < 0) throw Error(opened.error ? os_error(opened.error) : "not a regular file");
    fd_.reset(opened.fd);
    size_ = opened.size;
}

std::optional<RegularFile> RegularFile::try_open(const std::filesystem::path& path) {
    Opened opened = open_named(path);
    if (opened.fd < 0) return std::nullopt;
    return RegularFile(opened.fd, opened.size);
}

std::optional<RegularFile> RegularFile::try_open_in(int dir, const std::string& name) {
    Opened opened = open_regular(dir, name.c_str(), O_NOFOLLOW);
    if (opened.fd < 0) return std::nullopt;
    return RegularFile(opened.fd, opened.size);
}

bool RegularFile::read_up_to(std::uint64_t limit, std::string& out) const {
    out.clear();
    limit = std::min(limit, kRegularFileCeiling + 1);
    char buf[65536];
    while (out.size() < limit) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
        ssize_t n = ::read(fd_.get(), buf, want);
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
    return orik::read_at(fd_.get(), offset, n);
}

std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t n) {
    if (n > kRegularFileCeiling) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        std::uint64_t at = offset + done;
        if (at < offset || at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::nullopt;
        ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(at));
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
    std::optional<RegularFile> file = RegularFile::try_open(path);
    if (!file || file->size() > cap) return std::nullopt;
    std::string out;
    // One byte past the cap tells a file that grew since the fstat.
    if (!file->read_up_to(cap + 1, out) || out.size() > cap) return std::nullopt;
    return out;
}

std::optional<std::string> read_regular_head(const std::filesystem::path& path, std::uint64_t n) {
    std::optional<RegularFile> file = RegularFile::try_open(path);
    if (!file) return std::nullopt;
    std::string out;
    if (!file->read_up_to(std::min(n, kRegularFileCeiling), out)) return std::nullopt;
    return out;
}

}  // namespace orik
