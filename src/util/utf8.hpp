#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orik {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The length of utf8_lossy(bytes), found without building it.
std::size_t utf8_lossy_size(std::string_view bytes);
// Whether the bytes are valid UTF-8.
bool utf8_valid(std::string_view bytes);
// The longest prefix of at most `max_chars` characters (code points).
std::string utf8_truncate(std::string_view text, std::size_t max_chars);
// The longest prefix of at most `max_bytes` bytes that does not end inside a
// character; bytes that are no UTF-8 may be cut anywhere.
std::string_view utf8_truncate_bytes(std::string_view text, std::size_t max_bytes);
// Number of code points.
std::size_t utf8_length(std::string_view text);
// The text without the Unicode White_Space characters at both ends (space, tab,
// line breaks, no-break and ideographic spaces ...). Invalid bytes are kept.
std::string_view utf8_trim(std::string_view text);
// The text without ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view ascii_trim(std::string_view text);
// The text with A-Z lower-cased and every other byte kept.
std::string ascii_lower(std::string_view text);
// Whether the two texts are equal with ASCII letters compared without case.
bool ascii_iequals(std::string_view a, std::string_view b);
// The code points of the text, each invalid sequence read as U+FFFD.
std::u32string utf8_code_points(std::string_view text);
// The pieces between runs of Unicode white space, empty pieces dropped.
std::vector<std::string> utf8_split_whitespace(std::string_view text);
// The text with every control character but tab (C0, DEL, and C1 written
// as UTF-8) shown as "\xNN", so that it cannot drive a terminal.
std::string escape_controls(std::string_view text);
// The same, and a tab and every byte that is not part of valid UTF-8
// shown as "\xNN" too: a name as a message shows it, byte for byte.
std::string escape_bytes(std::string_view text);

}  // namespace orik
