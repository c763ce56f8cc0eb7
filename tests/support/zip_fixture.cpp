#include "support/zip_fixture.hpp"

#include <zlib.h>

#include <stdexcept>

namespace orik::test {
namespace {

void le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string raw_deflate(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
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

std::string zip_archive(const std::vector<ZipMember>& members, const std::string& prefix) {
    std::string body, central;
    for (const ZipMember& m : members) {
        auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()));
        std::string stored = m.deflate ? raw_deflate(m.data) : m.data;
        std::uint16_t method = m.deflate ? 8 : 0;
        std::uint64_t offset = body.size();
        le(body, 0x04034b50, 4), le(body, 20, 2), le(body, 0, 2), le(body, method, 2), le(body, 0, 4);
        le(body, crc, 4), le(body, stored.size(), 4), le(body, m.data.size(), 4), le(body, m.name.size(), 2);
        le(body, 0, 2);
        body += m.name + stored;
        le(central, 0x02014b50, 4), le(central, 0x0314, 2), le(central, 20, 2), le(central, 0, 2);
        le(central, method, 2), le(central, 0, 4), le(central, crc, 4), le(central, stored.size(), 4);
        std::string extra;
        if (!m.unicode_name.empty()) {
            auto name_crc = ::crc32(0, reinterpret_cast<const Bytef*>(m.name.data()), static_cast<uInt>(m.name.size()));
            le(extra, 0x7075, 2), le(extra, 5 + m.unicode_name.size(), 2), le(extra, 1, 1), le(extra, name_crc, 4);
            extra += m.unicode_name;
        }
        le(central, m.data.size(), 4), le(central, m.name.size(), 2), le(central, extra.size(), 2), le(central, 0, 2);
        le(central, 0, 2), le(central, 0, 2), le(central, std::uint64_t{m.mode} << 16, 4), le(central, offset, 4);
        central += m.name + extra;
    }
    std::string out = prefix + body + central;
    le(out, 0x06054b50, 4), le(out, 0, 2), le(out, 0, 2), le(out, members.size(), 2), le(out, members.size(), 2);
    le(out, central.size(), 4), le(out, body.size(), 4), le(out, 0, 2);
    return out;
}

}  // namespace orik::test
