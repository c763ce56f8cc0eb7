#include "core/lint/title.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/case_map.hpp"

namespace orik::core::lint {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> FIXED_SPELLINGS = {{
    {"ui", "UI"},
    {"ai", "AI"},
    {"3d", "3D"},
    {"io", "IO"},
    {"usb", "USB"},
    {"eda", "EDA"},
    {"pcb", "PCB"},
    {"lbr", "Library"},
    {"cli", "CLI"},
    {"api", "API"},
    {"hmi", "HMI"},
    {"orik", "Orik"},
    {"kicad", "KiCad"},
}};

// Bytes in the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::string humanize_token(std::string_view word) {
    std::string lower = utf8_lower(word);
    if (lower.empty()) return lower;
    for (const auto& [key, spelling] : FIXED_SPELLINGS)
        if (lower == key) return std::string(spelling);
    std::size_t first = std::min(sequence_length(static_cast<unsigned char>(lower[0])), lower.size());
    return utf8_upper(std::string_view(lower).substr(0, first)) + lower.substr(first);
}

std::string humanize_title(std::string_view text) {
    std::string title;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("-_ ", start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) {
            if (!title.empty()) title += ' ';
            title += humanize_token(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return title;
}

}  // namespace orik::core::lint
