/*
 * Checks, decodes, trims, cuts and escapes text held as UTF-8 bytes. Functions that must tell good
 * bytes from bad step with valid_sequence, which gives a character's length or 0; after a 0 they
 * take a single byte or, where U+FFFD stands in, skip invalid_run bytes. The counting and cutting
 * ones just look for continuation bytes, those of the form 10xxxxxx. No state is kept between
 * calls, and a returned string_view borrows the caller's bytes, so it must not outlive them.
 */
#include "util/utf8.hpp"

namespace orik {
namespace {

// Length of the valid sequence starting at s[i], or 0 when it is invalid.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t len;
    // The lead byte can narrow the range of the second byte alone: E0 and F0 raise its start to
    // shut out overlong forms, ED lowers its end to shut out surrogates, and F4 lowers it to stay
    // within U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return 0;
    // Checked before the reads below, which would otherwise run past the end; a character cut off
    // by the end of the text is invalid.
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

// Length of the maximal invalid prefix to replace with one U+FFFD.
std::size_t invalid_run(std::string_view s, std::size_t i) {
    // At least 1, so that a caller's loop moves on. Continuation bytes are taken along only after
    // a byte of C0 or above: E2 82 before an "a" gives 2, a stray 82 gives 1.
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80 && n < 4 &&
           static_cast<unsigned char>(s[i]) >= 0xC0)
        ++n;
    return n;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point of the valid sequence of length `len` at s[i].
char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
    auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    if (len == 1) return byte(0);
    // The shift leaves the payload bits of the lead byte: for length 3 the mask is 0x0F, so E2 82
    // AC goes from 0x2 through 0x82 to 0x20AC.
    char32_t c = byte(0) & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte(k) & 0x3F);
    return c;
}

// Appends the byte `code` as "\xNN".
void append_escaped(std::string& out, unsigned code) {
    // `code` must be below 0x100, or the first index would run past the digits.
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(hex[code >> 4]);
    out.push_back(hex[code & 0xF]);
}

}  // namespace

std::string_view utf8_trim(std::string_view text) {
    std::size_t begin = 0, end = 0;
    bool seen_other = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = valid_sequence(text, i);
        bool space = n != 0 && is_white_space(decode(text, i, n));
        // An invalid byte counts as text one byte long, so it stops the trimming.
        if (n == 0) n = 1;
        if (!space) {
            if (!seen_other) begin = i;
            seen_other = true;
            end = i + n;
        }
        i += n;
    }
    return seen_other ? text.substr(begin, end - begin) : text.substr(0, 0);
}

bool utf8_valid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = valid_sequence(bytes, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::size_t utf8_lossy_size(std::string_view bytes) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = valid_sequence(bytes, i);
        if (n) {
            size += n;
            i += n;
        } else {
            // U+FFFD takes three bytes, so the result can be longer than the input. The steps must
            // match those of utf8_lossy, which reserves this size.
            size += 3;
            i += invalid_run(bytes, i);
        }
    }
    return size;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Sized once: a large text must not cost a doubled copy on the way.
    out.reserve(utf8_lossy_size(bytes));
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = valid_sequence(bytes, i);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += invalid_run(bytes, i);
        }
    }
    return out;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    // A stray continuation byte adds nothing here, while utf8_code_points gives a U+FFFD for it;
    // on invalid text the two counts can differ.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string utf8_truncate(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cutting where the next character starts keeps the last one whole: "é" and "l" with a
            // limit of 1 gives the two bytes of "é".
            if (chars == max_chars) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

std::string_view utf8_truncate_bytes(std::string_view text, std::size_t max_bytes) {
    // Past this line max_bytes is a valid index, which the read of text[cut] below needs.
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    // A character is at most four bytes: the first byte left out may be the
    // second, third or fourth of the one the cut would split.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    return text.substr(0, cut);
}

std::string_view ascii_trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Plain byte ranges keep the locale out of it and leave the bytes of multi-byte characters
    // alone.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::u32string utf8_code_points(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so this is room enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = valid_sequence(text, i);
        if (!n) {
            out.push_back(U'\uFFFD');
            i += invalid_run(text, i);
            continue;
        }
        out.push_back(decode(text, i, n));
        i += n;
    }
    return out;
}

std::vector<std::string> utf8_split_whitespace(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = valid_sequence(text, i);
        bool space = n != 0 && is_white_space(decode(text, i, n));
        if (n == 0) n = 1;  // an invalid byte stays in its word: only white space separates
        if (space) {
            if (!current.empty()) pieces.push_back(std::move(current));
            // A moved-from string has no specified content, so it is emptied before the next word.
            current.clear();
        } else {
            current.append(text.substr(i, n));
        }
        i += n;
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Lies outside the byte range because 0 is itself a control to escape.
        unsigned code = 0x100;  // nothing to escape
        // A C1 control is C2 and a second byte equal to its code point; both are consumed, and C2
        // 9B shows as "\x9b".
        if ((c < 0x20 && c != '\t') || c == 0x7F) code = c;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            code = static_cast<unsigned char>(text[++i]);
        if (code == 0x100) {
            out.push_back(text[i]);
            continue;
        }
        append_escaped(out, code);
    }
    return out;
}

std::string escape_bytes(std::string_view text) {
    // Invalid bytes are escaped first: the escapes are printable ASCII, which escape_controls then
    // passes unchanged.
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = valid_sequence(text, i);
        if (n != 0) {
            valid.append(text.substr(i, n));
            i += n;
            continue;
        }
        append_escaped(valid, static_cast<unsigned char>(text[i++]));
    }
    // A tab too: in a name it reads as spaces.
    std::string shown = escape_controls(valid);
    for (std::size_t at; (at = shown.find('\t')) != std::string::npos;) shown.replace(at, 1, "\\x09");
    return shown;
}

}  // namespace orik
