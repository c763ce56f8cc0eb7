#pragma once
// A text as one word of a command line the user is told to run.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orik {

// `text` as it is where no shell reads anything into it, else in single
// quotes: a path in advice can be copied and run as given.
std::string shell_word(std::string_view text);

// The words as one command line, each quoted by shell_word; nothing where a
// word cannot be said safely: it holds a control character (a line feed
// would end the line pasted) or bytes that are no UTF-8 (what a terminal
// shows of them is not what they are).
std::optional<std::string> command_line(const std::vector<std::string>& words);

}  // namespace orik
