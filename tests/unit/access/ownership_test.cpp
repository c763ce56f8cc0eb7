// Whose a place is and who besides the user may change it: a group is the
// user's own only when no one else is in it, by any of its entries; an ACL
// that lets anyone else write counts as theirs; a directory made in a home
// another user owns is that user's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/posix_acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "access/open_below.hpp"
#include "access/ownership.hpp"
#include "access/unique_fd.hpp"
#include "support/access_acl.hpp"
#include "support/account_entries.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/shared_groups.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_owner.hpp"
#include "util/whose.hpp"

namespace orik {
namespace {

namespace fs = std::filesystem;

// The entries `setfacl` leaves besides the named ones, with the owner's
// rwx, the owning group's bits `group`, the mask `mask` and others' r-x, in
// the kernel's order (by tag, then by id).
std::vector<AclEntry> acl_with(std::vector<AclEntry> named, std::uint16_t mask = 7, std::uint16_t group = 5) {
    named.insert(named.end(), {{ACL_USER_OBJ, 7}, {ACL_GROUP_OBJ, group}, {ACL_MASK, mask}, {ACL_OTHER, 5}});
    std::sort(named.begin(), named.end(),
              [](const AclEntry& a, const AclEntry& b) { return std::tie(a.tag, a.id) < std::tie(b.tag, b.id); });
    return named;
}

// Root gives the directories their groups; root's own group has no other
// member on a standard machine, as a user's private group has none.
TEST(Ownership, AGroupIsTheUsersOwnOnlyWhenNoOneElseIsInItByModeOrACL) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory another group needs root";
    struct Case {
        std::string what;
        mode_t mode;
        std::optional<gid_t> group;
        bool closed;
        bool keeps;
        std::optional<std::vector<AclEntry>> acl = std::nullopt;  // set after the mode
    };
    const std::optional<gid_t> shared = test::another_accounts_group();
    const gid_t unknown = test::group_without_entry();
    std::vector<Case> cases = {
        {"shut to the group", 0755, 0, true, true},
        {"open to the user's private group", 0775, 0, true, true},
        {"open to the user's private group, set-group-ID", 02775, 0, true, true},
        {"open to others", 0757, 0, false, false},
        {"open to all under the sticky bit", 01777, 0, false, true},
        {"open to a group another account is in", 0775, shared, false, false},
        {"open to a group with no entry", 0775, unknown, false, false},
        {"shut to a group another account is in", 0755, shared, true, true},
        // The group bits read 0775 with each of these: they are the mask.
        {"an ACL letting another user write", 0755, 0, false, false, acl_with({{ACL_USER, 7, 2001}})},
        {"the same under the sticky bit", 01755, 0, false, true, acl_with({{ACL_USER, 7, 2001}})},
        {"an ACL naming another user, its mask without write", 0755, 0, true, true,
         acl_with({{ACL_USER, 7, 2001}}, 5)},
        {"an ACL letting another user read", 0755, 0, true, true, acl_with({{ACL_USER, 5, 2001}})},
        {"an ACL letting root write", 0755, 0, true, true, acl_with({{ACL_USER, 7, 0}})},
        {"an ACL letting the user's private group write", 0755, 0, true, true, acl_with({{ACL_USER, 5, 2001}}, 7, 7)},
        {"an ACL letting a group another account is in write", 0755, shared, false, false,
         acl_with({{ACL_USER, 5, 2001}}, 7, 7)},
        {"an ACL naming the user's private group", 0755, 0, true, true, acl_with({{ACL_GROUP, 7, 0}})},
        {"an ACL naming a group another account is in", 0755, 0, false, false,
         acl_with({{ACL_GROUP, 7, shared.value_or(unknown)}})},
        {"an ACL naming a group with no entry", 0755, 0, false, false, acl_with({{ACL_GROUP, 7, unknown}})},
    };
    if (std::optional<gid_t> listed = test::group_listing_another_member())
        cases.push_back({"open to a group listing another member", 0775, listed, false, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.group) continue;
        test::TempDir dir;
        ASSERT_EQ(::chown(dir.path().c_str(), 0, *c.group), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
        if (c.acl && !test::set_acl(dir.path(), *c.acl)) GTEST_SKIP() << "no ACLs on this file system";
        // Judged alike through a descriptor that reads and one that only
        // points (O_PATH), which gives its ACL only through /proc.
        for (int flags : {O_RDONLY | O_DIRECTORY, O_PATH | O_DIRECTORY}) {
            UniqueFd fd(::open(dir.path().c_str(), flags | O_CLOEXEC));
            EXPECT_EQ(closed_to_others(fd.get()), c.closed);
            EXPECT_EQ(keeps_users_entries(fd.get()), c.keeps);
        }
    }
}

// What a script's settle takes away of a file's write bits: only those
// someone else could use; and who that is and through what, with the
// command that takes it away, as a refusal says it ({g}: the group's name).
TEST(Ownership, TheWriteBitsOthersCouldUseAreTold) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group needs root";
    struct Case {
        std::string what;
        mode_t mode;
        std::optional<gid_t> group;
        mode_t others;
        std::optional<std::vector<AclEntry>> acl = std::nullopt;
        std::string because = {};  // its start, where others may write
        std::vector<std::string> take_away = {};
    };
    const std::vector<Case> cases = {
        {"open to the user's private group", 0664, 0, 0},
        {"open to all, the group the user's own", 0666, 0, S_IWOTH, std::nullopt, "anyone may write it",
         {"chmod", "o-w"}},
        {"open to a group another account is in", 0664, test::another_accounts_group(), S_IWGRP, std::nullopt,
         "its group {g} may write it, which ", {"chmod", "g-w"}},
        {"an ACL letting another user write", 0644, 0, S_IWGRP, acl_with({{ACL_USER, 6, 2001}}),
         "its ACL's entry u:2001:rw- lets uid 2001 write it", {"setfacl", "-x", "u:2001"}},
        {"an ACL letting the user's private group write", 0644, 0, 0, acl_with({}, 7, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.group) continue;
        test::TempDir dir;
        const fs::path file = dir.write("script.sh", "true\n");
        ASSERT_EQ(::chown(file.c_str(), 0, *c.group), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.acl && !test::set_acl(file, *c.acl)) GTEST_SKIP() << "no ACLs on this file system";
        UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st{};
        ASSERT_EQ(::fstat(fd.get(), &st), 0);
        EXPECT_EQ(others_write_bits(fd.get(), st), c.others);
        const std::optional<OthersWrite> write = others_write(fd.get(), st);
        ASSERT_EQ(write.has_value(), c.others != 0);
        if (!write) continue;
        std::string because = c.because;
        if (std::size_t at = because.find("{g}"); at != std::string::npos) because.replace(at, 3, group_name(*c.group));
        EXPECT_TRUE(write->because.starts_with(because)) << write->because;
        EXPECT_EQ(write->take_away, c.take_away);
    }
}

// The entry of an ACL that would let the user write but for the mask,
// named with the mask: nothing where there is no such entry, or the mask
// lets it through.
TEST(Ownership, TheEntryAMaskHidesIsTold) {
    if (::geteuid() != 0) GTEST_SKIP() << "an entry naming the user running is set up as root";
    struct Case {
        std::string what;
        std::vector<AclEntry> acl;
        std::optional<std::pair<std::string, std::string>> masked;
    };
    const std::vector<Case> cases = {
        {"the user's entry, the mask without write", acl_with({{ACL_USER, 7, 0}}, 5),
         std::pair<std::string, std::string>{"u:0:rwx", "r-x"}},
        {"the user's entry, the mask with write", acl_with({{ACL_USER, 7, 0}}, 7), std::nullopt},
        {"the user's entry without write", acl_with({{ACL_USER, 5, 0}}, 5), std::nullopt},
        {"another user's entry alone", acl_with({{ACL_USER, 7, 2001}}, 5), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        if (!test::set_acl(dir.path(), c.acl)) GTEST_SKIP() << "no ACLs on this file system";
        UniqueFd fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st{};
        ASSERT_EQ(::fstat(fd.get(), &st), 0);
        std::optional<MaskedWrite> masked = masked_write(fd.get(), st);
        ASSERT_EQ(masked.has_value(), c.masked.has_value());
        if (masked) {
            EXPECT_EQ(masked->entry, c.masked->first);
            EXPECT_EQ(masked->mask, c.masked->second);
        }
    }
}

// The user (uid and group 2400) with account entries of the test's own:
// every entry the group database has with the group's id counts, not the
// first alone; and a member is every account its name stands for, since
// each of them is given the group when it logs in.
TEST(Ownership, EveryEntryOfAGroupTellsItsMembers) {
    if (::geteuid() != 0) GTEST_SKIP() << "account entries of a test's own need root";
    constexpr unsigned kUser = 2400;
    constexpr unsigned kOther = 2401;
    struct Case {
        const char* what;
        std::vector<std::string> groups;
        bool own;
        unsigned others_group = kOther;  // the other account's primary group
        std::vector<std::string> more_accounts = {};
    };
    const std::vector<Case> cases = {
        {"one entry listing no one", {test::group_entry("user", kUser)}, true},
        {"one entry listing the user", {test::group_entry("user", kUser, {"user"})}, true},
        {"a second entry listing another account",
         {test::group_entry("user", kUser), test::group_entry("admins", kUser, {"other"})}, false},
        {"a second entry listing the user",
         {test::group_entry("user", kUser), test::group_entry("admins", kUser, {"user"})}, true},
        {"another account's primary group too", {test::group_entry("user", kUser)}, false, kUser},
        {"no entry", {}, false},
        {"listing the user's name, which a second account also has",
         {test::group_entry("user", kUser, {"user"})}, false, kOther,
         {test::account_entry("user", 2402, 2402)}},
        {"listing another name of the user's own uid",
         {test::group_entry("user", kUser, {"alias"})}, true, kOther,
         {test::account_entry("alias", kUser, kUser)}},
        {"listing a name no account has", {test::group_entry("user", kUser, {"nobody-here"})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> accounts = {test::account_entry("user", kUser, kUser),
                                             test::account_entry("other", kOther, c.others_group)};
        accounts.insert(accounts.end(), c.more_accounts.begin(), c.more_accounts.end());
        const test::AccountEntries entries(accounts, c.groups);
        test::ChildOutcome child = test::run_in_child([&] {
            if (!entries.enter() || !test::become_user(kUser, kUser)) return 2;
            return users_private_group(kUser) ? 0 : 1;
        });
        EXPECT_EQ(child.exit_code, c.own ? 0 : 1) << child.err;
    }
}

// Root with the HOME of uid 2000 (sudo keeping it) makes directories: those
// in that home are given to its owner, as a rewritten file keeps its owner.
TEST(Ownership, ADirectoryMadeInAnotherUsersHomeIsTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
    constexpr unsigned kUser = 2000;
    constexpr unsigned kTeam = 3000;
    test::TempDir home;
    test::TempDir elsewhere;
    ASSERT_TRUE(test::give_tree(home.path(), kUser, kUser));
    fs::create_directories(home / "root-made");
    fs::create_directories(home / "team");
    ASSERT_EQ(::chown((home / "team").c_str(), kUser, kTeam), 0);
    ASSERT_EQ(::chmod((home / "team").c_str(), 02775), 0);
    test::ScopedEnv env;
    env.set("HOME", home.path().string());
    struct Case {
        const char* what;
        fs::path parent;
        unsigned owner;
        unsigned group;
    };
    const std::vector<Case> cases = {
        {"in the home", home.path(), kUser, kUser},
        {"below a directory of root's in the home", home / "root-made", kUser, kUser},
        {"below a set-group-ID directory in the home", home / "team", kUser, kTeam},
        {"outside the home", elsewhere.path(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueFd parent = open_dir(c.parent);
        UniqueFd made = make_dir_in(parent.get(), "made");
        struct stat st{};
        ASSERT_EQ(::fstat(made.get(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
    }
}

}  // namespace
}  // namespace orik
