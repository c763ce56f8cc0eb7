#pragma once
// Giving a file an access ACL as `setfacl` does, through the extended
// attribute the kernel keeps it in (no ACL tools are needed): for tests of
// who besides the user may write.
#include <filesystem>
#include <string>
#include <vector>

#include "access/posix_acl.hpp"

namespace orik::test {

// The bytes of "system.posix_acl_access" that hold `entries`.
std::string acl_bytes(const std::vector<AclEntry>& entries);

// Sets the access ACL of `path` to `entries`, which must be in the kernel's
// order (by tag, then by id): its mode's group bits become the mask, its
// other bits the ACL_OTHER entry's. False where the file system keeps no
// ACLs; throws on any other failure, an ACL the kernel refuses too.
bool set_acl(const std::filesystem::path& path, const std::vector<AclEntry>& entries);

}  // namespace orik::test
