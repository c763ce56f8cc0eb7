/*
 * Puts "sha256-" before the hex digest of bytes, a running hash or a file, adding the path to file
 * errors.
 */
#include "core/integrity.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "access/regular_file.hpp"
#include "util/error.hpp"
#include "util/sha256.hpp"

namespace orik::core::integrity {

std::string sha256_bytes(std::string_view bytes) { return "sha256-" + sha256_hex(bytes); }

std::string sha256_finish(Sha256& hash) { return "sha256-" + hash.finish_hex(); }

std::string sha256_open_file(int fd, const std::filesystem::path& shown) {
    return with_context(fmt::format("reading {}", shown.string()), [&] {
        // Earlier use may have moved the offset; a descriptor that cannot seek fails here.
        if (::lseek(fd, 0, SEEK_SET) != 0) throw_errno(errno);
        return "sha256-" + sha256_fd_hex(fd).hex;
    });
}

std::string sha256_file(const std::filesystem::path& path) {
    // The temporary RegularFile lives to the end of the full expression, keeping the descriptor
    // open while it is hashed.
    return with_context(fmt::format("reading {}", path.string()),
                        [&] { return "sha256-" + sha256_fd_hex(RegularFile(path).fd()).hex; });
}

}  // namespace orik::core::integrity
