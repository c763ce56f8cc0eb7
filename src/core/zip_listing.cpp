#include "core/zip_listing.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/regular_file.hpp"

namespace orik::core::zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocator64Signature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 65535;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// A deflated link target of kMaxLinkTarget bytes never takes more than this.
constexpr std::uint64_t kMaxStoredTarget = kMaxLinkTarget + 1024;

std::uint64_t le(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

class Reader {
public:
    explicit Reader(const ByteSource& source) : source_(source) {}
    std::uint64_t size() const { return source_.size; }
    std::string at(std::uint64_t offset, std::uint64_t n, const char* what) const {
        if (offset > source_.size || n > source_.size - offset) bail("the {} lies past the end of the archive", what);
        std::optional<std::string> bytes = source_.read_at(offset, static_cast<std::size_t>(n));
        if (!bytes || bytes->size() != n) bail("the {} cannot be read", what);
        return std::move(*bytes);
    }

private:
    const ByteSource& source_;
};

struct Directory {
    std::uint64_t offset = 0;  // of the first central header, in the source
    std::uint64_t size = 0;
    std::uint64_t shift = 0;  // bytes before the archive proper (a self-extractor's stub)
};

// The last end record in the archive's tail, and the ZIP64 record it points
// to when its own fields are full.
Directory find_directory(const Reader& in) {
    std::uint64_t window = std::min<std::uint64_t>(in.size(), kEndSize + kMaxComment);
    std::uint64_t window_start = in.size() - window;
    std::string tail = in.at(window_start, window, "archive's tail");
    std::size_t end = std::string::npos;
    for (std::size_t i = tail.size() >= kEndSize ? tail.size() - kEndSize + 1 : 0; i-- > 0;)
        if (le(tail, i, 4) == kEndSignature) {
            end = i;
            break;
        }
    if (end == std::string::npos) bail("the archive has no end record");
    std::uint64_t end_at = window_start + end;
    Directory d{.offset = le(tail, end + 16, 4), .size = le(tail, end + 12, 4)};
    std::uint64_t entries = le(tail, end + 10, 2);
    std::uint64_t directory_end = end_at;
    bool full = entries == 0xFFFF || d.size == 0xFFFFFFFF || d.offset == 0xFFFFFFFF;
    // A full field means "see the ZIP64 record" only when its locator is there.
    if (full && end_at >= kLocatorSize) {
        std::string locator = in.at(end_at - kLocatorSize, kLocatorSize, "ZIP64 locator");
        if (le(locator, 0, 4) == kLocator64Signature) {
            std::uint64_t record_at = le(locator, 8, 8);
            std::string record = in.at(record_at, kEnd64Size, "ZIP64 end record");
            if (le(record, 0, 4) != kEnd64Signature) bail("the archive's ZIP64 end record is missing");
            d.size = le(record, 40, 8);
            d.offset = le(record, 48, 8);
            directory_end = record_at;
        }
    }
    // The directory ends where the records after it begin; anything the
    // offsets leave out in front is a stub before the archive, as unzip reads it.
    if (d.size > directory_end || d.offset > directory_end - d.size)
        bail("the archive's central directory does not fit in it");
    d.shift = directory_end - d.size - d.offset;
    d.offset += d.shift;
    return d;
}

struct Central {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint64_t compressed = 0;
    std::uint64_t local = 0;
    std::uint32_t attributes = 0;
};

// Sizes and offsets that do not fit 32 bits stand in the ZIP64 extra field,
// in this order, each only when its own field is full. The Unicode path
// field holds a version byte, the checksum of the plain name, then the name.
void read_extras(Central& c, std::uint64_t uncompressed, std::string_view extra, std::string& unicode_name) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        auto id = static_cast<std::uint16_t>(le(extra, at, 2));
        std::size_t len = static_cast<std::size_t>(le(extra, at + 2, 2));
        if (at + 4 + len > extra.size()) break;
        std::string_view field = extra.substr(at + 4, len);
        if (id == kZip64Extra) {
            std::size_t pos = 0;
            auto next = [&](std::uint64_t& value) {
                if (value != 0xFFFFFFFF) return;
                if (pos + 8 > field.size()) bail("a ZIP64 field is cut short");
                value = le(field, pos, 8);
                pos += 8;
            };
            next(uncompressed);
            next(c.compressed);
            next(c.local);
        } else if (id == kUnicodePathExtra && field.size() > 5) {
            unicode_name = field.substr(5);
        }
        at += 4 + len;
    }
}

std::string inflated(std::string_view data, std::string_view name) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) bail("cannot start inflating the link {}", name);
    std::string out(kMaxLinkTarget + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    std::size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    if (produced > kMaxLinkTarget) bail("the target of the link {} is too long", name);
    if (rc != Z_STREAM_END) bail("the target of the link {} does not inflate", name);
    out.resize(produced);
    return out;
}

std::string link_target(const Reader& in, const Central& c, std::uint64_t shift, const std::string& name) {
    std::string shown = dump_compact(Json(name));
    if (c.flags & 1) bail("the target of the link {} is encrypted", shown);
    if (c.method != kStored && c.method != kDeflated)
        bail("the target of the link {} is compressed with method {}", shown, c.method);
    if (c.compressed > kMaxStoredTarget) bail("the target of the link {} is too long", shown);
    if (c.local > in.size() - shift) bail("the link {} starts past the end of the archive", shown);
    std::uint64_t local_at = c.local + shift;
    std::string local = in.at(local_at, kLocalSize, "local header");
    if (le(local, 0, 4) != kLocalSignature) bail("the local header of the link {} is missing", shown);
    std::uint64_t data_at = local_at + kLocalSize + le(local, 26, 2) + le(local, 28, 2);
    std::string data = in.at(data_at, c.compressed, "link target");
    if (c.method == kDeflated) return inflated(data, shown);
    if (data.size() > kMaxLinkTarget) bail("the target of the link {} is too long", shown);
    return data;
}

}  // namespace

std::vector<ZipEntry> zip_listing(const ByteSource& source) {
    Reader in(source);
    Directory d = find_directory(in);
    std::vector<ZipEntry> entries;
    // unzip takes header after header for as long as they follow one
    // another, whatever count and size the end record gives, so this does too.
    for (std::uint64_t at = d.offset; at <= in.size() && in.size() - at >= kCentralSize;) {
        std::string fixed = in.at(at, kCentralSize, "central directory");
        if (le(fixed, 0, 4) != kCentralSignature) break;
        std::uint64_t name_len = le(fixed, 28, 2), extra_len = le(fixed, 30, 2), comment_len = le(fixed, 32, 2);
        std::string variable = in.at(at + kCentralSize, name_len + extra_len, "central directory");
        Central c{.flags = static_cast<std::uint16_t>(le(fixed, 8, 2)),
                  .method = static_cast<std::uint16_t>(le(fixed, 10, 2)),
                  .compressed = le(fixed, 20, 4),
                  .local = le(fixed, 42, 4),
                  .attributes = static_cast<std::uint32_t>(le(fixed, 38, 4))};
        ZipEntry entry;
        entry.name = variable.substr(0, name_len);
        read_extras(c, le(fixed, 24, 4), std::string_view(variable).substr(name_len), entry.unicode_name);
        // The upper half of the external attributes is the Unix mode; unzip
        // restores a link from it, whatever system the archive claims to come from.
        entry.link = ((c.attributes >> 16) & S_IFMT) == S_IFLNK;
        if (entry.link) entry.target = link_target(in, c, d.shift, entry.name);
        entries.push_back(std::move(entry));
        at += kCentralSize + name_len + extra_len + comment_len;
    }
    return entries;
}

std::vector<ZipEntry> zip_listing(const std::filesystem::path& archive) {
    return with_context(fmt::format("reading the listing of {}", archive.string()), [&] {
        std::optional<RegularFile> file = RegularFile::try_open(archive);
        if (!file) bail("not a readable regular file");
        ByteSource source{.size = file->size(),
                          .read_at = [&file](std::uint64_t offset, std::size_t n) { return file->read_at(offset, n); }};
        return zip_listing(source);
    });
}

}  // namespace orik::core::zip
