/*
 * Builds ZIP archives byte by byte in memory. For each member zip_archive() appends a local header
 * with its data to one string and a central directory entry to another, then joins the two and
 * adds the end record. All numbers go through one little-endian writer, and the recorded offsets
 * depend on the order of appending.
 */
#include "support/zip_fixture.hpp"

#include <zlib.h>

#include <stdexcept>

namespace orik::test {
namespace {

// Appends the low bytes of v, least significant first: 0x0314 in two bytes becomes 0x14, 0x03.
// Higher bytes are dropped.
void le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string raw_deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits give a bare deflate stream without the zlib header and trailer, as ZIP
    // members need.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Room for the worst case lets a single Z_FINISH call complete the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace

std::string asi_unix_field(std::uint32_t mode, const std::string& link_target) {
    std::string rest;
    le(rest, mode, 2), le(rest, link_target.size(), 4), le(rest, 0, 2), le(rest, 0, 2);
    rest += link_target;
    std::string field;
    // The length counts the four CRC bytes but not the tag or itself: for target "abc", rest is 13
    // bytes and the length is 17.
    le(field, 0x756e, 2), le(field, 4 + rest.size(), 2), le(field, crc_of(rest), 4);
    return field + rest;
}

std::string zip_archive(const std::vector<ZipMember>& members, const ZipLayout& layout) {
    std::string body, central;
    for (const ZipMember& m : members) {
        auto crc = crc_of(m.data);
        std::string stored = m.deflate ? raw_deflate(m.data) : m.data;
        std::uint16_t method = m.deflate ? 8 : 0;
        // Taken before the local header is appended. With layout.offset 100, a first member named
        // "a" with 5 stored bytes and no extra takes 30 + 1 + 5 bytes, so the second starts at
        // 136.
        std::uint64_t offset = layout.offset + body.size();
        le(body, 0x04034b50, 4), le(body, 20, 2), le(body, 0, 2), le(body, method, 2), le(body, 0, 4);
        le(body, crc, 4), le(body, stored.size(), 4), le(body, m.data.size(), 4), le(body, m.name.size(), 2);
        le(body, m.extra.size(), 2);
        body += m.name + m.extra + stored;
        le(central, 0x02014b50, 4), le(central, 0x0314, 2), le(central, 20, 2), le(central, 0, 2);
        le(central, method, 2), le(central, 0, 4), le(central, crc, 4);
        // One central_size replaces both sizes here, while the local header keeps the real ones.
        le(central, m.central_size.value_or(stored.size()), 4), le(central, m.central_size.value_or(m.data.size()), 4);
        le(central, m.name.size(), 2), le(central, m.extra.size(), 2), le(central, 0, 2);
        le(central, 0, 2), le(central, 0, 2), le(central, std::uint64_t{m.mode} << 16, 4), le(central, offset, 4);
        central += m.name + m.extra;
    }
    std::string out = body + central;
    le(out, 0x06054b50, 4), le(out, 0, 2), le(out, 0, 2), le(out, members.size(), 2), le(out, members.size(), 2);
    le(out, central.size(), 4), le(out, layout.offset + body.size(), 4), le(out, layout.comment.size(), 2);
    return out + layout.comment;
}

}  // namespace orik::test
