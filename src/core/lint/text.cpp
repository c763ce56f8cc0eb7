#include "core/lint/text.hpp"

#include "util/utf8.hpp"

namespace orik::core::lint {

std::optional<std::string> read_utf8(const Context& context, std::string_view rel, std::uint64_t cap) {
    std::optional<std::string> text = context.read_text(rel, cap);
    if (text && !utf8_valid(*text)) return std::nullopt;
    return text;
}

}  // namespace orik::core::lint
