#pragma once
// Groups the machine already has, for tests of who may write where: a test
// never adds an account or a group.
#include <sys/types.h>

#include <optional>

namespace orik::test {

// A group that an account other than root has as its primary group (one of
// the system's own, such as "daemon"): others are in it. None on a machine
// without such an account.
std::optional<gid_t> another_accounts_group();

// A group whose entry lists a member other than root; none on a machine
// where no group does.
std::optional<gid_t> group_listing_another_member();

// A group id that no group entry has.
gid_t group_without_entry();

}  // namespace orik::test
