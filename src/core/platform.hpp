#pragma once
// Choosing the release asset built for a platform and architecture.
#include <span>
#include <string_view>

#include "util/json.hpp"

namespace orik::core::platform {

// The first asset built exactly for platform/arch; failing that the first for
// the platform with arch "any" or "universal"; failing that the first with
// platform "any". A missing or non-string "platform" or "arch" counts as
// "any". Returns a pointer into `assets`, or nullptr when none fits.
const Json* resolve_asset(std::span<const Json> assets, std::string_view platform, std::string_view arch);

}  // namespace orik::core::platform
