/*
 * Scans the asset list up to three times, from the strictest test to the loosest, and returns the
 * first hit, so list order decides only between assets that pass the same test.
 */
#include "core/platform.hpp"
#include "util/json_read.hpp"

#include <array>
#include <functional>

namespace orik::core::platform {
namespace {

std::string_view member_or_any(const Json& asset, const char* key) {
    const std::string* value = read::text_ptr(asset, key);
    return value ? std::string_view(*value) : "any";
}

}  // namespace

const Json* resolve_asset(std::span<const Json> assets, std::string_view platform, std::string_view arch) {
    using Pass = std::function<bool(std::string_view, std::string_view)>;
    const std::array<Pass, 3> passes = {
        [&](std::string_view p, std::string_view a) { return p == platform && a == arch; },
        [&](std::string_view p, std::string_view a) { return p == platform && (a == "any" || a == "universal"); },
        [](std::string_view p, std::string_view) { return p == "any"; },
    };
    // Passes form the outer loop so that a better match further down wins: for linux/x64, a
    // linux/any asset listed before a linux/x64 one is passed over.
    for (const Pass& matches : passes)
        for (const Json& asset : assets)
            if (matches(member_or_any(asset, "platform"), member_or_any(asset, "arch"))) return &asset;
    return nullptr;
}

}  // namespace orik::core::platform
