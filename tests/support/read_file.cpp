/*
 * Reads a whole file for a test, with the path put in front of the error if that fails.
 */
#include "support/read_file.hpp"

#include <fmt/format.h>

#include "access/fs.hpp"
#include "util/error.hpp"

namespace orik::test {

std::string read_file(const std::filesystem::path& path) {
    return with_context(fmt::format("reading {}", path.string()), [&] { return read_file_raw(path); });
}

}  // namespace orik::test
