#include "core/lint/text.hpp"

#include "util/utf8.hpp"

namespace orik::core::lint {

std::optional<std::string> read_utf8(const Context& context, std::string_view rel, std::uint64_t cap) {
    std::optional<std::string> text = context.read_text(rel, cap);
    if (text && !utf8_valid(*text)) return std::nullopt;
    return text;
}

const std::string* string_field(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace orik::core::lint
