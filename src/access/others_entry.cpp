#include "commands/others_entry.hpp"

#include <fmt/format.h>

#include "access/place_error.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik::commands {

void refuse_others_entry(const std::filesystem::path& shown, const OthersEntry& entry, std::string_view doing) {
    // A link is told as every link of another user's that is not gone
    // through, wherever it stands.
    if (entry.link) throw Error(unfollowed_link(entry.owner, shown));
    bail("{} belongs to {}; not {} into it: run this as that user, or use a directory of your own",
         utf8_lossy(shown.native()), user_name(entry.owner), doing);
}

void refuse_others_entry(const HeldPlace& target, std::string_view doing) {
    if (target.others()) refuse_others_entry(target.path(), *target.others(), doing);
}

}  // namespace orik::commands
