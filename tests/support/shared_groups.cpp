/*
 * Searches the system's account and group databases for group ids that suit a test. Each scan
 * copies the id out and leaves its loop by break, so the database is closed on every path.
 */
#include "support/shared_groups.hpp"

#include <grp.h>
#include <pwd.h>

#include <cstring>

namespace orik::test {

std::optional<gid_t> another_accounts_group() {
    std::optional<gid_t> found;
    ::setpwent();
    while (passwd* account = ::getpwent())
        if (account->pw_uid != 0 && account->pw_gid != 0 && ::getgrgid(account->pw_gid)) {
            // Accepted only if the group has an entry of its own, not just a number in the
            // account.
            found = account->pw_gid;
            break;
        }
    ::endpwent();
    return found;
}

std::optional<gid_t> group_listing_another_member() {
    std::optional<gid_t> found;
    ::setgrent();
    while (group* entry = ::getgrent()) {
        for (char** member = entry->gr_mem; member && *member && !found; ++member)
            if (std::strcmp(*member, "root") != 0) found = entry->gr_gid;
        if (found) break;
    }
    ::endgrent();
    return found;
}

gid_t group_without_entry() {
    // Counts up past taken ids: if 54321 is in use, 54322 is tried next.
    gid_t gid = 54321;
    while (::getgrgid(gid)) ++gid;
    return gid;
}

}  // namespace orik::test
