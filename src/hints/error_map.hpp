#pragma once
// Hints for failures: registry error answers and the texts of local errors.
// Nothing here fails; odd or missing members only change which hint comes out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::hints::error_map {

// Hints for a registry answer outside 2xx, in order. `retry` is a command
// line whose "<owner>" placeholders an ambiguous bare slug (409) fills with
// the first owner.
Hints from_response(std::uint16_t status, const Json& body, const std::optional<std::string>& retry = std::nullopt);

// Zero or one hint recognised in the text of an error that reached the top
// level (authentication, rate limit, network).
Hints from_error(const std::string& message);

// The hint of a registry error code the client knows; nothing for any other.
// `data` is the body's "data" member (null when absent).
std::optional<Hint> from_code_table(std::string_view code, const Json* data, std::uint16_t status);

// from_code_table, and for an unknown code whose data lists the "allowed"
// values, an error hint "not a valid ..." naming them.
std::optional<Hint> from_server_code(std::string_view code, const Json* data, std::uint16_t status);

// The string elements of an array joined by ", "; nothing when the value is
// missing, not an array, or the joined text is empty.
std::optional<std::string> string_list(const Json* value);

}  // namespace orik::hints::error_map
