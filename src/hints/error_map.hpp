#pragma once
// Hints for failures: registry error answers and error texts.
#include <cstdint>
#include <optional>
#include <string>

#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::hints::error_map {

// Hints for a registry answer outside 2xx. `retry` is a command line whose
// "<owner>" placeholder an ambiguous bare slug can fill.
Hints from_response(std::uint16_t status, const Json& body, const std::optional<std::string>& retry = std::nullopt);

// Hints derived from the text of an error that reached the top level.
Hints from_error(const std::string& message);

}  // namespace orik::hints::error_map
