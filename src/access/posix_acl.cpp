/*
 * Decodes the attribute's bytes all or nothing: size and version are checked before any entry is
 * read, and one unknown tag discards the entries already decoded.
 */
#include "access/posix_acl.hpp"

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>

namespace orik {
namespace {

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    // Goes from the last byte down, so 02 00 gives 2 on a host of either byte order; the cast
    // keeps a byte of 0x80 or more from sign-extending.
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool known_tag(std::uint16_t tag) {
    switch (tag) {
        case ACL_USER_OBJ:
        case ACL_USER:
        case ACL_GROUP_OBJ:
        case ACL_GROUP:
        case ACL_MASK:
        case ACL_OTHER: return true;
        default: return false;
    }
}

}  // namespace

std::optional<std::vector<AclEntry>> parse_posix_acl(std::string_view bytes) {
    constexpr std::size_t kHeader = sizeof(posix_acl_xattr_header);
    constexpr std::size_t kEntry = sizeof(posix_acl_xattr_entry);
    // Checking the header's size first keeps the subtraction from wrapping, and whole entries keep
    // the reads below in bounds; a valid header alone gives an empty list.
    if (bytes.size() < kHeader || (bytes.size() - kHeader) % kEntry != 0) return std::nullopt;
    if (little_endian(bytes, 0, 4) != POSIX_ACL_XATTR_VERSION) return std::nullopt;
    std::vector<AclEntry> entries;
    for (std::size_t at = kHeader; at < bytes.size(); at += kEntry) {
        AclEntry entry{.tag = static_cast<std::uint16_t>(little_endian(bytes, at, 2)),
                       .perm = static_cast<std::uint16_t>(little_endian(bytes, at + 2, 2)),
                       .id = little_endian(bytes, at + 4, 4)};
        if (!known_tag(entry.tag)) return std::nullopt;
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace orik
