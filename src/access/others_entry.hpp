#pragma once
// Refusing a directory to write into where another user's entry stands at
// the name the user gave: said with the place, its owner and what to do, so
// that the refusal explains itself.
#include <filesystem>
#include <string_view>

#include "access/held_place.hpp"
#include "access/refusal.hpp"

namespace orik {

// Fails with "{shown} belongs to {owner}, and no {doing} goes into another
// user's directory: ..." for another user's directory, and for their link
// as link_refusal tells every link of another user's.
[[noreturn]] void refuse_others_entry(const std::filesystem::path& shown, const OthersEntry& entry,
                                      std::string_view doing);
// The refusal of another user's directory at `shown`, below a place the
// program derives (a skill's in the skills directory), which `owner` made:
// "{shown} belongs to {owner}, and no {doing} goes into another user's
// directory: run this as that user, or have them remove it".
Refusal others_dir_refusal(uid_t owner, const std::filesystem::path& shown, std::string_view doing);

// The same for the entry that kept `target` (held by the users_or_roots
// rule, or below a BelowGiven's base) from being held, shown where it
// stands; nothing when none did.
void refuse_others_entry(const HeldPlace& target, std::string_view doing);

}  // namespace orik
