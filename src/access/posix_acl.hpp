#pragma once
// A file's access ACL as the kernel hands it over in the extended attribute
// "system.posix_acl_access": a version word, then an entry of tag,
// permission bits and id for each rule, all little-endian
// (<linux/posix_acl_xattr.h>, <linux/posix_acl.h>). Read without a library:
// the layout is the kernel's, and this is all of it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orik {

struct AclEntry {
    std::uint16_t tag = 0;   // ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_GROUP, ACL_MASK or ACL_OTHER
    std::uint16_t perm = 0;  // ACL_READ, ACL_WRITE and ACL_EXECUTE
    std::uint32_t id = 0;    // the uid of an ACL_USER entry, the gid of an ACL_GROUP one

    bool operator==(const AclEntry&) const = default;
};

// The entries `bytes` hold; none where they are not an ACL of that form (a
// version other than the kernel's, a part of an entry, an unknown tag).
std::optional<std::vector<AclEntry>> parse_posix_acl(std::string_view bytes);

}  // namespace orik
