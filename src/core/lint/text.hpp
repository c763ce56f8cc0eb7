#pragma once
// Text reads and small text tests the rule families share.
#include <optional>
#include <string>
#include <string_view>

#include "core/lint/context.hpp"

namespace orik::core::lint {

// The file as UTF-8 text, or nullopt when it is no readable regular file or
// not valid UTF-8.
std::optional<std::string> read_utf8(const Context& context, std::string_view rel,
                                     std::uint64_t cap = kRegularFileCeiling);

}  // namespace orik::core::lint
