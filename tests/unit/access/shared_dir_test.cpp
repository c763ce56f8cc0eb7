// Who besides the user may change a directory's entries: a directory open
// to a group is the user's own only where the group is theirs alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "access/shared_dir.hpp"
#include "access/unique_fd.hpp"
#include "support/shared_groups.hpp"
#include "support/temp_dir.hpp"

namespace orik {
namespace {

// Root gives the directories their groups; root's own group has no other
// member on a standard machine, as a user's private group has none.
TEST(SharedDir, AGroupIsTheUsersOwnOnlyWhenNoOneElseIsInIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory another group needs root";
    struct Case {
        std::string what;
        mode_t mode;
        std::optional<gid_t> group;
        bool closed;
        bool keeps;
    };
    std::vector<Case> cases = {
        {"shut to the group", 0755, 0, true, true},
        {"open to the user's private group", 0775, 0, true, true},
        {"open to the user's private group, set-group-ID", 02775, 0, true, true},
        {"open to others", 0757, 0, false, false},
        {"open to all under the sticky bit", 01777, 0, false, true},
        {"open to a group another account is in", 0775, test::another_accounts_group(), false, false},
        {"open to a group with no entry", 0775, test::group_without_entry(), false, false},
        {"shut to a group another account is in", 0755, test::another_accounts_group(), true, true},
    };
    if (std::optional<gid_t> listed = test::group_listing_another_member())
        cases.push_back({"open to a group listing another member", 0775, listed, false, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.group);
        test::TempDir dir;
        ASSERT_EQ(::chown(dir.path().c_str(), 0, *c.group), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
        UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(closed_to_others(fd.get()), c.closed);
        EXPECT_EQ(keeps_users_entries(fd.get()), c.keeps);
    }
}

}  // namespace
}  // namespace orik
