#pragma once
// Standard Base64 (RFC 4648, "+" and "/", "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace orik {

// Decodes canonical padded Base64 and nothing else: the length must be a
// multiple of four, padding is required, bits beyond the data must be zero,
// and no white space or line break is tolerated. nullopt on any deviation.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace orik
