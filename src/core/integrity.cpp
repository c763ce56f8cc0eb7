#include "core/integrity.hpp"

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/sha256.hpp"

namespace orik::core::integrity {

std::string sha256_bytes(std::string_view bytes) { return "sha256-" + sha256_hex(bytes); }

std::string sha256_finish(Sha256& hash) { return "sha256-" + hash.finish_hex(); }

std::string sha256_file(const std::filesystem::path& path) {
    return with_context(fmt::format("reading {}", path.string()),
                        [&] { return "sha256-" + sha256_file_hex(path).hex; });
}

}  // namespace orik::core::integrity
