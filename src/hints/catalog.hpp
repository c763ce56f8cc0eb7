#pragma once
// Client-side advice rules: hints derived from success bodies and the named
// hint builders that verbs call.
#include <optional>
#include <string>

#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::hints::catalog {

// Hints a success body implies: its "code"/"hint" members, then its "hints" array.
Hints from_success_body_with(const Json& body, const std::optional<std::string>& reference);
// One hint per element of the body's "hints" array.
Hints from_hints_array(const Json& body, const std::optional<std::string>& reference);

Hint whoami_context(const std::optional<std::string>& user, const Json& orgs);

}  // namespace orik::hints::catalog
