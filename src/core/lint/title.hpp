#pragma once
// Display titles proposed for slugs: page creation, the package scaffold and
// the lint's suggested title all derive them with this one rule.
#include <string>
#include <string_view>

namespace orik::core::lint {

// "my-usb_tool" gives "My USB Tool": split at "-", "_" and " ", each word
// through humanize_token, joined by single blanks.
std::string humanize_title(std::string_view text);

// One word lower-cased, then its fixed spelling ("kicad" gives "KiCad") or its
// first character upper-cased.
std::string humanize_token(std::string_view word);

}  // namespace orik::core::lint
