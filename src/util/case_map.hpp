#pragma once
// Full Unicode case mapping of UTF-8 text ("ß" upper-cases to "SS").
// Invalid bytes are read as U+FFFD.
#include <string>
#include <string_view>

namespace orik {

std::string utf8_lower(std::string_view text);
std::string utf8_upper(std::string_view text);

}  // namespace orik
