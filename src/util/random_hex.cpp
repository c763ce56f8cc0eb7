/*
 * Joins two 32-bit draws from std::random_device into one number, zero-padded to 16 digits.
 */
#include "util/random_hex.hpp"

#include <cstdint>
#include <random>

#include <fmt/format.h>

namespace orik {

std::string random_hex() {
    std::random_device source;
    std::uint64_t value = (static_cast<std::uint64_t>(source()) << 32) | source();
    return fmt::format("{:016x}", value);
}

}  // namespace orik
