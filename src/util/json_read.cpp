/*
 * Looks up members of parsed JSON and turns a missing or wrongly typed one into an empty result.
 * Most readers go through member, which takes a null object, so lookups can be chained: the
 * pointer from one call may be passed to the next unchecked. The type is tested before a value is
 * taken out, since the library's get throws on a mismatch. Pointers returned here point into the
 * caller's document and last only as long as it stays alive and unmodified.
 */
#include "util/json_read.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/utf8.hpp"

namespace orik::read {

const Json* member(const Json* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json* object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// get_ptr itself yields null when the value is not a string, so only a missing member needs a
// test.
const std::string* text_ptr(const Json* object, std::string_view key) {
    const Json* v = member(object, key);
    return v ? v->get_ptr<const std::string*>() : nullptr;
}

std::string text_or(const Json& object, std::string_view key, std::string fallback) {
    std::optional<std::string> value = text(object, key);
    return value ? std::move(*value) : std::move(fallback);
}

bool flag(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

// The result does not tell a missing member from one that holds null.
Json member_or_null(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v ? *v : Json(nullptr);
}

const Json* array(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

std::optional<std::string> scalar(const Json* object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // Only numbers get here, so dump adds no quotes. Booleans, null and containers read as absent.
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

std::optional<std::uint64_t> count(const Json* value) {
    if (!value) return std::nullopt;
    // Tested first because is_number_integer also holds for unsigned values: 18446744073709551615
    // read as signed would come out as -1 and be refused. The signed branch serves values stored
    // as signed, such as a 5 set from an int.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        auto n = value->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::vector<std::string> strings(const Json* value) {
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    for (const Json& el : *value)
        if (el.is_string()) out.push_back(el.get<std::string>());
    return out;
}

// With keys "items" and "results", a body whose "items" is an object and "results" an array gives
// "results". The order of the keys is their priority, and an empty array still counts as found.
const Json* result_list(const Json& body, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (const Json* v = member(body, key); v && v->is_array()) return v;
    return body.is_array() ? &body : nullptr;
}

bool blank(std::string_view text) { return utf8_trim(text).empty(); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

}  // namespace orik::read
