/*
 * Drops from the view what each write took and offers the rest again; an interrupted call is
 * repeated with the same bytes.
 */
#include "util/write_all.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/error.hpp"

namespace orik {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error::system(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace orik
