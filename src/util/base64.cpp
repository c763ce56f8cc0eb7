/*
 * Decodes standard-alphabet base64 strictly, four characters to three bytes, through a lookup
 * table built at compile time. Whitespace, missing or misplaced padding and non-canonical endings
 * all give nullopt, while empty input gives an empty string.
 */
#include "util/base64.hpp"

#include <array>

namespace orik {
namespace {

constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    // Every byte outside the alphabet keeps -1, '=' included, so misplaced padding fails the same
    // check as a foreign character.
    for (int& v : t) v = -1;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}

constexpr std::array<int, 256> kValue = make_table();

}  // namespace

std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if (c == '=' && last && k >= 2) {
                // Padding counts as zero bits, so the group can still be assembled as 24 bits.
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = kValue[c];
            if (v[k] < 0) return std::nullopt;
        }
        unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        // Canonical form: the bits a padded group does not carry are zero.
        if (pad == 1 && (v[2] & 0x03) != 0) return std::nullopt;
        // "TQ==" decodes to "M" as Q is 16, with its low four bits clear; "TR==" is refused
        // because R is 17.
        if (pad == 2 && (v[1] & 0x0f) != 0) return std::nullopt;
        out += static_cast<char>((triple >> 16) & 0xff);
        if (pad < 2) out += static_cast<char>((triple >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(triple & 0xff);
    }
    return out;
}

}  // namespace orik
