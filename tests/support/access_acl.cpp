/*
 * Encodes ACL entries as the bytes of the access ACL's extended attribute and sets them on a path.
 */
#include "support/access_acl.hpp"

#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cerrno>
#include <system_error>

namespace orik::test {
namespace {

void put_little_endian(std::string& out, std::uint32_t value, int size) {
    // The lowest byte goes first whatever the host's byte order: 0x0102 in size 2 gives 02, then
    // 01.
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string acl_bytes(const std::vector<AclEntry>& entries) {
    std::string out;
    put_little_endian(out, POSIX_ACL_XATTR_VERSION, 4);
    // Entries keep the caller's order, eight bytes each after the four-byte version.
    for (const AclEntry& e : entries) {
        put_little_endian(out, e.tag, 2);
        put_little_endian(out, e.perm, 2);
        put_little_endian(out, e.id, 4);
    }
    return out;
}

bool set_acl(const std::filesystem::path& path, const std::vector<AclEntry>& entries) {
    const std::string bytes = acl_bytes(entries);
    if (::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0) return true;
    // False means the file system lacks support; other failures throw.
    if (errno == EOPNOTSUPP) return false;
    throw std::system_error(errno, std::generic_category(), "setting the ACL of " + path.string());
}

}  // namespace orik::test
