/*
 * Stops a command at an entry another user owns, with an error that names the path, the owner and
 * the refused action; a link gets separate wording, since naming its target directly is a way on.
 */
#include "commands/others_entry.hpp"

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik::commands {

void refuse_others_entry(const std::filesystem::path& shown, const OthersEntry& entry, std::string_view doing) {
    const std::string place = utf8_lossy(shown.native());
    const std::string owner = user_name(entry.owner);
    if (entry.link)
        bail("{} is a link {} owns; not {} through it: name the directory it leads to if you trust it, or run "
             "as that user",
             place, owner, doing);
    bail("{} belongs to {}; not {} into it: run as that user, or use a directory of your own", place, owner, doing);
}

}  // namespace orik::commands
