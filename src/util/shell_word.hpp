#pragma once
// A text as one word of a command line the user is told to run.
#include <string>
#include <string_view>

namespace orik {

// `text` as it is where no shell reads anything into it, else in single
// quotes: a path in advice can be copied and run as given.
std::string shell_word(std::string_view text);

}  // namespace orik
