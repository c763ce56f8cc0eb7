// The kernel's form of an access ACL: read whole where it is one, refused
// where any part of it is not.
#include <gtest/gtest.h>

#include <linux/posix_acl.h>

#include <optional>
#include <string>
#include <vector>

#include "access/posix_acl.hpp"
#include "support/access_acl.hpp"

namespace orik {
namespace {

TEST(PosixAcl, ReadsTheKernelsFormAndNothingElse) {
    using namespace std::string_literals;
    const std::vector<AclEntry> shared = {{ACL_USER_OBJ, 7, 0xffffffff}, {ACL_USER, 7, 2001},
                                          {ACL_GROUP_OBJ, 5, 0xffffffff}, {ACL_MASK, 7, 0xffffffff},
                                          {ACL_OTHER, 5, 0xffffffff}};
    const std::string version = "\x02\x00\x00\x00"s;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::vector<AclEntry>> entries;
    };
    const std::vector<Case> cases = {
        // As `getfattr -n system.posix_acl_access` shows what `setfacl -m
        // u:2001:rwx` leaves on a directory of mode 0755.
        {"u:2001:rwx, as the kernel gives it",
         version + "\x01\x00\x07\x00\xff\xff\xff\xff"s + "\x02\x00\x07\x00\xd1\x07\x00\x00"s +
             "\x04\x00\x05\x00\xff\xff\xff\xff"s + "\x10\x00\x07\x00\xff\xff\xff\xff"s +
             "\x20\x00\x05\x00\xff\xff\xff\xff"s,
         shared},
        {"an id above 16 bits", test::acl_bytes({{ACL_GROUP, 2, 0x12345678}}),
         std::vector<AclEntry>{{ACL_GROUP, 2, 0x12345678}}},
        {"no entries", version, std::vector<AclEntry>{}},
        {"nothing", "", std::nullopt},
        {"a part of the version", "\x02\x00"s, std::nullopt},
        {"another version", "\x01\x00\x00\x00"s + test::acl_bytes(shared).substr(4), std::nullopt},
        {"a part of an entry", test::acl_bytes(shared).substr(0, 4 + 8 * 2 + 5), std::nullopt},
        {"an unknown tag", test::acl_bytes({{ACL_USER_OBJ, 7, 0}, {0x40, 7, 0}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_posix_acl(c.bytes), c.entries);
    }
}

}  // namespace
}  // namespace orik
