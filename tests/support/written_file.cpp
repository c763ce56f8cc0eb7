/*
 * Writes a file whole by filling a temporary one beside the target and renaming it into place,
 * removing the temporary on failure.
 */
#include "support/written_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "util/write_all.hpp"

namespace orik::test {
namespace fs = std::filesystem;

void write_file_atomic(const fs::path& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    fs::path temp = path;
    // The process id keeps parallel test processes apart and the counter keeps calls within one
    // process apart, so O_EXCL finds the name free.
    temp += ".test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw fs::filesystem_error("writing", temp, std::error_code(errno, std::generic_category()));
    try {
        write_all(fd, bytes);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    // The error_code form returns instead of throwing, which leaves room to unlink the temporary
    // file first.
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        ::unlink(temp.c_str());
        throw fs::filesystem_error("writing", path, ec);
    }
}

void write_file_creating_dirs(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    write_file_atomic(path, bytes);
}

}  // namespace orik::test
