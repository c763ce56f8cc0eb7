/*
 * Puts together the message that a TooDeep error carries, limit included.
 */
#include "util/walk_depth.hpp"

#include <fmt/format.h>

namespace orik {

TooDeep::TooDeep(std::string_view what, std::string_view path)
    : Error(fmt::format("{} {} is more than {} levels deep", what, path, kMaxWalkDepth)) {}

}  // namespace orik
