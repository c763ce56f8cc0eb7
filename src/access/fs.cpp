/*
 * Reads whole files into strings, through one loop that each reader here ends in. Paths and found
 * descriptors go through RegularFile first; only a standard input that is a pipe or a socket is
 * read directly. Failures are thrown as errors, which the reader returning an optional turns into
 * an empty one.
 */
#include "access/fs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "access/regular_file.hpp"
#include "util/error.hpp"

namespace orik {
namespace fs = std::filesystem;

std::string read_to_end(int fd) {
    std::string out;
    // Sized once for a regular file, so a large file is not copied over and
    // over while the buffer grows.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[65536];
    // The size above is only a hint: the loop goes on until read returns 0, so a file that grows
    // meanwhile, or one in /proc that reports size 0, is still read to its end.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error::system(errno);
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_file_raw(const fs::path& path) { return read_to_end(RegularFile(path).fd()); }

std::string read_named_file_raw(const fs::path& path) {
    const bool names_stdin = path == "/dev/stdin" || path == "/dev/fd/0" || path == "/proc/self/fd/0";
    struct stat st{};
    if (names_stdin && ::fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return read_to_end(STDIN_FILENO);
    return read_file_raw(path);
}

std::string read_found_file(int found, const fs::path& shown) {
    return with_context(fmt::format("reading {}", shown.string()),
                        [&] { return read_to_end(RegularFile::open_found(found).fd()); });
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::optional<std::string> try_read_file(const fs::path& path) {
    try {
        return read_file_raw(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace orik
