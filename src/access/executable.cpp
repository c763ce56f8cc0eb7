#include "access/executable.hpp"

#include <system_error>

#include "util/error.hpp"

namespace orik {

std::filesystem::path current_executable() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw Error(os_error(ec.value()));
    return path;
}

}  // namespace orik
