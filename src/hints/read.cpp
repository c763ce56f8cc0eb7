/*
 * Reads fields from JSON whose shape is not guaranteed, and tidies text. A missing or wrongly
 * typed value comes back as null, nullopt or an empty list, so callers need no type checks of
 * their own. The keyed readers go through member, and the readers that take a pointer accept null,
 * so its result can be passed straight on. Trimming works on whole UTF-8 sequences, decoding one
 * at a time from either end.
 */
#include "hints/read.hpp"

#include <algorithm>

namespace orik::hints::read {

namespace {

// Code points with the Unicode White_Space property.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the sequence of `len` bytes at `s`; a malformed one gives U+FFFD,
// which is not white space and so ends the trim there.
char32_t decode(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0xFFFD;
    if (b(0) < 0x80) return b(0);
    // Zero marks a continuation byte (0x80 to 0xBF), which cannot start a sequence.
    std::size_t len = b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : b(0) >= 0xC0 ? 2 : 0;
    if (len == 0 || s.size() != len) return 0xFFFD;
    // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2
    // 80 83 gives 2, then 0x80, then 0x2003, which is_space accepts.
    char32_t c = b(0) & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (b(i) & 0x3F);
    }
    return c;
}

std::size_t lead_length(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

}  // namespace

// The result points into `object`, so it is valid only while that value lives unchanged.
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

std::optional<std::string> scalar(const Json* object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

std::optional<std::uint64_t> count(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // A non-negative number may still be stored as signed; -1 and fractions give nullopt.
    if (value->is_number_integer()) {
        auto n = value->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// Elements that are not strings are dropped, so positions may differ from the array's.
std::vector<std::string> strings(const Json* value) {
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    for (const Json& el : *value)
        if (el.is_string()) out.push_back(el.get<std::string>());
    return out;
}

// The first key holding an array wins; a key with another type is passed over, and a bare array
// body is the last resort.
const Json* result_list(const Json& body, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (const Json* v = member(body, key); v && v->is_array()) return v;
    return body.is_array() ? &body : nullptr;
}

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        // A sequence cut off by the end of the text is taken as it is; decode sees the short
        // length and the trim stops.
        std::size_t len = std::min(lead_length(static_cast<unsigned char>(text.front())), text.size());
        if (!is_space(decode(text.substr(0, len)))) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over continuation bytes to the lead byte, looking at no more than the last
        // four bytes, the longest sequence decode accepts.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (!is_space(decode(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace orik::hints::read
