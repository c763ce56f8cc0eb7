/*
 * Builds command lines that can be pasted into a shell: shell_word quotes one word where needed,
 * and command_line joins the words, refusing any that escape_bytes would alter.
 */
#include "util/shell_word.hpp"

#include "util/utf8.hpp"

namespace orik {

std::string shell_word(std::string_view text) {
    // A leading "=" has zsh put the path of a program in its place.
    bool plain = !text.empty() && text.front() != '=';
    for (char c : text) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
        plain = plain && safe;
    }
    if (plain) return std::string(text);
    std::string quoted = "'";
    // A single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'. Empty text becomes ''.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::optional<std::string> command_line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (escape_bytes(word) != word) return std::nullopt;
        if (!line.empty()) line += ' ';
        line += shell_word(word);
    }
    if (words.empty()) return std::nullopt;
    return line;
}

}  // namespace orik
