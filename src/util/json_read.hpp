#pragma once
// Defensive readers of untrusted JSON (registry answers, state files,
// manifests). A value of an unexpected type reads as absent; nothing here
// throws on odd input.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace orik::read {

// The member `key` of `object`; null when the object is missing, is not an
// object or has no such key.
const Json* member(const Json* object, std::string_view key);
inline const Json* member(const Json& object, std::string_view key) { return member(&object, key); }

// The member's text when it is a JSON string.
std::optional<std::string> text(const Json* object, std::string_view key);
inline std::optional<std::string> text(const Json& object, std::string_view key) { return text(&object, key); }

// The member's text in place when it is a JSON string, else null: for
// comparing or viewing it without a copy.
const std::string* text_ptr(const Json* object, std::string_view key);
inline const std::string* text_ptr(const Json& object, std::string_view key) { return text_ptr(&object, key); }

// The member's text when it is a JSON string, else `fallback`.
std::string text_or(const Json& object, std::string_view key, std::string fallback = {});

// True only for a member that is the JSON value true.
bool flag(const Json& object, std::string_view key);

// A copy of the member, null when it is missing.
Json member_or_null(const Json& object, std::string_view key);

// The member when it is an array, else null.
const Json* array(const Json& object, std::string_view key);

// A string member as is, a number member as its JSON text (3, 2.5).
std::optional<std::string> scalar(const Json* object, std::string_view key);

// The value when it is a JSON number holding a non-negative integer
// (20.0, -1 and "20" are not counts).
std::optional<std::uint64_t> count(const Json* value);

// The string elements of an array (others skipped); empty for anything else.
std::vector<std::string> strings(const Json* value);

// The first of `keys` whose member is an array, else the body itself when it
// is an array; null when there is none.
const Json* result_list(const Json& body, std::initializer_list<std::string_view> keys);

// Nothing left after removing white space (in the Unicode sense) at both ends.
bool blank(std::string_view text);

// "a, b, c"
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace orik::read
