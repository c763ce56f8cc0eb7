#include "access/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "access/open_below.hpp"
#include "access/users_links.hpp"
#include "util/error.hpp"

namespace orik {

namespace {

struct Opened {
    int fd = -1;
    std::uint64_t size = 0;
    int error = 0;  // with no descriptor: the system error, or 0 for "not a regular file"
    std::string why = {};  // with no descriptor, by a path: the failure as a message says it
};

// What was opened as `fd` (-1 with errno set when the open failed), kept
// only when it is a regular file.
Opened keep_regular(int fd) {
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
// terminal from becoming the controlling one; the fstat then turns both away
// before any read.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The file a path names, as find_path finds it: a file another user pointed
// a link at, where they may write, is never read to be sent away.
Opened open_regular(const std::filesystem::path& path) {
    Resolved found = find_path(path);
    if (!found) return {.error = found.error, .why = find_path_failure(path, found)};
    return keep_regular(reopen(found.fd.get(), kReadFlags).release());
}

Opened open_regular(int dir, std::string_view path) {
    return keep_regular(open_through_own_links(dir, path, kReadFlags).release());
}

template <class... Where>
std::optional<std::string> read_whole(std::uint64_t cap, const Where&... where) {
    cap = std::min(cap, kRegularFileCeiling);
    std::optional<RegularFile> file = RegularFile::try_open(where...);
    if (!file || file->size() > cap) return std::nullopt;
    std::string out;
    // One byte past the cap tells a file that grew since the fstat.
    if (!file->read_up_to(cap + 1, out) || out.size() > cap) return std::nullopt;
    return out;
}

template <class... Where>
std::optional<std::string> read_head(std::uint64_t n, const Where&... where) {
    std::optional<RegularFile> file = RegularFile::try_open(where...);
    if (!file) return std::nullopt;
    std::string out;
    if (!file->read_up_to(std::min(n, kRegularFileCeiling), out)) return std::nullopt;
    return out;
}

}  // namespace

namespace {

// The descriptor and size of what was opened, or the failure: where a
// lookup by a path said why it found nothing (another user's link at its
// name, with whose it is and what to do, rather than the refusal it reads
// as), that.
std::pair<int, std::uint64_t> opened_or_fail(const Opened& opened) {
    if (opened.fd >= 0) return {opened.fd, opened.size};
    if (!opened.why.empty()) throw Error(opened.why);
    throw opened.error ? Error::system(opened.error) : Error("not a regular file");
}

}  // namespace

RegularFile::RegularFile(const std::filesystem::path& path)
    : RegularFile(opened_or_fail(open_regular(path))) {}

RegularFile::RegularFile(int dir, std::string_view path) : RegularFile(opened_or_fail(open_regular(dir, path))) {}

std::optional<RegularFile> RegularFile::try_open(const std::filesystem::path& path) {
    Opened opened = open_regular(path);
    if (opened.fd < 0) return std::nullopt;
    return RegularFile(opened.fd, opened.size);
}

std::optional<RegularFile> RegularFile::try_open(int dir, std::string_view path) {
    Opened opened = open_regular(dir, path);
    if (opened.fd < 0) return std::nullopt;
    return RegularFile(opened.fd, opened.size);
}

std::optional<RegularFile> RegularFile::try_open_in(int dir, const std::string& name) {
    Opened opened = keep_regular(::openat(dir, name.c_str(), kReadFlags | O_NOFOLLOW));
    if (opened.fd < 0) return std::nullopt;
    return RegularFile(opened.fd, opened.size);
}

RegularFile RegularFile::open_found(int found) {
    return RegularFile(opened_or_fail(keep_regular(reopen(found, kReadFlags).release())));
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
    return read_whole(cap, path);
}

std::optional<std::string> read_regular_file(int dir, std::string_view path, std::uint64_t cap) {
    return read_whole(cap, dir, path);
}

std::optional<std::string> read_regular_head(const std::filesystem::path& path, std::uint64_t n) {
    return read_head(n, path);
}

std::optional<std::string> read_regular_head(int dir, std::string_view path, std::uint64_t n) {
    return read_head(n, dir, path);
}

}  // namespace orik
