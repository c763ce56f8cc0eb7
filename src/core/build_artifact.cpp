/*
 * Reduces a build output to a SHA-256 and a byte count without writing an archive anywhere. An
 * open regular file is hashed as it stands; a directory is listed, its files sorted by archive
 * name, and each one goes through a tar header, its contents and zero padding into a gzip stream.
 * The stream hands its output straight to the hash, so the count returned for a directory is the
 * compressed length. Order matters throughout: the files must be sorted before the first header is
 * written, and the stream is finished once, after the closing zero blocks.
 */
#include "core/build_artifact.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "access/dir_list.hpp"
#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/regular_file.hpp"
#include "access/unique_fd.hpp"
#include "access/users_links.hpp"
#include "util/error.hpp"
#include "util/sha256.hpp"
#include "util/utf8.hpp"

namespace orik::core::build_artifact {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kNameField = 100;

struct CollectedFile {
    std::string name;  // archive name, "/"-separated
    std::string path;  // below the root, as on disk
};

// Regular files below the open directory `root`, each directory reached
// from `root` without leaving it. Symbolic links and special files are
// skipped and never followed.
std::vector<CollectedFile> collect_files(int root) {
    std::vector<CollectedFile> files;
    // The root may be an O_PATH descriptor, which cannot be listed, so it is reopened for reading;
    // directories below it are opened by their relative path.
    for (TreeEntry& e : list_tree(root, [](int at, const std::string& rel) {
             UniqueFd dir = rel.empty() ? reopen(at, O_RDONLY | O_DIRECTORY)
                                        : open_beneath(at, rel, O_RDONLY | O_DIRECTORY);
             if (!dir) throw Error(os_error(errno));
             return dir;
         }))
        if (e.kind == EntryKind::file) files.push_back({e.path, e.path});
    // Only the archive name is rewritten. The path keeps its bytes from disk, because
    // directory_digest opens the file by it again.
    for (auto& f : files) {
        f.name = utf8_lossy(f.name);
        std::replace(f.name.begin(), f.name.end(), '\\', '/');
    }
    // std::string compares bytes as unsigned values: "B.txt" < "a.txt" < "a/b".
    std::sort(files.begin(), files.end(),
              [](const CollectedFile& a, const CollectedFile& b) { return a.name < b.name; });
    return files;
}

// Fills the field from its last digit backwards, three bits a digit, then adds a NUL, so it
// touches digits + 1 bytes. With 11 digits, 1000 becomes "00000001750". Higher bits that do not
// fit are dropped, so the caller must check the range first.
void put_octal(std::array<char, kBlock>& h, std::size_t offset, std::size_t digits, std::uint64_t value) {
    for (std::size_t i = digits; i-- > 0; value >>= 3) h[offset + i] = static_cast<char>('0' + (value & 7));
    h[offset + digits] = '\0';
}

// A GNU-layout header with every variable field fixed: mode 0644, owner 0,
// time 0, no user or group names.
std::array<char, kBlock> tar_header(const std::string& name, std::uint64_t size) {
    std::array<char, kBlock> h{};
    // A name of exactly 100 bytes fills the field with no NUL after it. A longer one is refused,
    // as cutting it could give two files the same name.
    if (name.size() > kNameField)
        throw Error(fmt::format("name is {} bytes long; a tar header holds {}", name.size(), kNameField))
            .context(fmt::format("tar path {}", name));
    std::memcpy(h.data(), name.data(), name.size());
    // These counts of 8 include the literal's terminating NUL.
    std::memcpy(h.data() + 100, "0000644", 8);
    std::memcpy(h.data() + 108, "0000000", 8);
    std::memcpy(h.data() + 116, "0000000", 8);
    constexpr std::uint64_t kOctalLimit = std::uint64_t{1} << 33;  // 11 octal digits
    if (size < kOctalLimit) {
        put_octal(h, 124, 11, size);
    } else {
        // Sizes of 8 GiB and up are stored in binary, marked by the high bit of the first byte,
        // with the value big-endian in the field's last eight bytes. For 2^33 those are 00 00 00
        // 02 00 00 00 00; the three bytes between stay zero from the initialisation.
        h[124] = static_cast<char>(0x80);
        for (int i = 0; i < 8; ++i) h[128 + static_cast<std::size_t>(i)] = static_cast<char>((size >> (56 - 8 * i)) & 0xff);
    }
    std::memcpy(h.data() + 136, "00000000000", 12);
    h[156] = '0';
    std::memcpy(h.data() + 257, "ustar ", 6);
    std::memcpy(h.data() + 263, " ", 2);
    // The checksum counts its own eight bytes, 148 to 155, as spaces, so it starts at 8 * 32 = 256
    // and the loop passes them by. It must come after every other field is set.
    std::uint64_t sum = 8 * static_cast<unsigned char>(' ');
    for (std::size_t i = 0; i < kBlock; ++i)
        if (i < 148 || i >= 156) sum += static_cast<unsigned char>(h[i]);
    put_octal(h, 148, 7, sum);
    return h;
}

// One gzip member (level 6, fixed header, OS byte 255) whose compressed bytes
// are hashed and counted as they come out; nothing is kept in memory.
class HashedGzip {
public:
    HashedGzip() {
        // Negative window bits select raw deflate: zlib then adds no header or trailer, and this
        // class emits both itself.
        if (deflateInit2(&zs_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error("cannot start the gzip stream");
        static constexpr unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
        emit(reinterpret_cast<const char*>(header), sizeof header);
    }
    ~HashedGzip() { deflateEnd(&zs_); }
    // A copy would share the deflate state with the original, and both destructors would release
    // it.
    HashedGzip(const HashedGzip&) = delete;
    HashedGzip& operator=(const HashedGzip&) = delete;

    void write(std::string_view data) {
        // The checksum and length in the trailer cover the uncompressed input, so both are updated
        // here and not in emit.
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data.data()), data.size());
        raw_size_ += data.size();
        // zlib counts input in 32 bits; larger files go in as several pieces of
        // one continuous stream, which compresses exactly as one piece would.
        constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
        while (!data.empty()) {
            std::string_view piece = data.substr(0, kMaxPiece);
            data.remove_prefix(piece.size());
            zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
            zs_.avail_in = static_cast<uInt>(piece.size());
            while (zs_.avail_in > 0) pump(Z_NO_FLUSH);
        }
    }

    BuildDigest finish() {
        with_context("finishing gzip stream", [&] {
            // Each call offers 64 KiB of output space, so what zlib still holds may need several
            // calls before the stream ends.
            while (pump(Z_FINISH) != Z_STREAM_END) {
            }
        });
        unsigned char trailer[8];
        // Both numbers are little-endian, and the length keeps its low 32 bits only: 2^32 + 10 raw
        // bytes are recorded as 10.
        for (int i = 0; i < 4; ++i) {
            trailer[i] = static_cast<unsigned char>((crc_ >> (8 * i)) & 0xff);
            trailer[4 + i] = static_cast<unsigned char>((raw_size_ >> (8 * i)) & 0xff);
        }
        emit(reinterpret_cast<const char*>(trailer), sizeof trailer);
        return {hash_.finish_hex(), out_size_};
    }

private:
    int pump(int flush) {
        std::array<char, 65536> out;
        zs_.next_out = reinterpret_cast<Bytef*>(out.data());
        zs_.avail_out = static_cast<uInt>(out.size());
        int rc = deflate(&zs_, flush);
        // Z_BUF_ERROR means only that no progress was possible in this call, and the stream
        // remains usable.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw Error(fmt::format("deflate failed ({})", rc));
        emit(out.data(), out.size() - zs_.avail_out);
        return rc;
    }
    void emit(const char* data, std::size_t len) {
        hash_.update(std::string_view(data, len));
        out_size_ += len;
    }

    z_stream zs_{};
    uLong crc_ = crc32(0, nullptr, 0);
    std::uint64_t raw_size_ = 0;
    std::uint64_t out_size_ = 0;
    Sha256 hash_;
};

BuildDigest directory_digest(int root) {
    std::vector<CollectedFile> files = collect_files(root);
    HashedGzip gz;
    // Serves both as the source of padding and, whole, as the two zero blocks that end a tar
    // archive.
    static const std::string zeros(2 * kBlock, '\0');
    for (const CollectedFile& f : files) {
        UniqueFd found = open_beneath(root, f.path, O_PATH);
        if (!found) throw Error(os_error(errno));
        // The header precedes the contents and needs their length. Taking it from the bytes
        // actually read keeps the two in step even if the file changes size meanwhile.
        std::string bytes = read_to_end(RegularFile::open_found(found.get()).fd());
        auto header = tar_header(f.name, bytes.size());
        gz.write(std::string_view(header.data(), header.size()));
        gz.write(bytes);
        // A 1300-byte file leaves 276 bytes in its last block and gets 236 zeros; an empty file or
        // an exact multiple of 512 gets none.
        std::size_t tail = bytes.size() % kBlock;
        if (tail) gz.write(std::string_view(zeros.data(), kBlock - tail));
    }
    gz.write(zeros);
    return gz.finish();
}

}  // namespace

std::string bare_sha256(std::string_view bytes) { return sha256_hex(bytes); }

BuildDigest canonical_digest(const fs::path& path) {
    UniqueFd found = find_path(path).fd;
    if (!found) throw Error(os_error(errno)).context(fmt::format("build output '{}' does not exist", path.string()));
    return canonical_digest(found.get(), path);
}

BuildDigest canonical_digest(int output, const fs::path& shown) {
    // The kind is read from the open descriptor, so a rename at the path cannot change which
    // branch is taken.
    struct stat st{};
    if (::fstat(output, &st) != 0) throw Error(os_error(errno));
    if (S_ISREG(st.st_mode)) {
        FileHash h = sha256_fd_hex(RegularFile::open_found(output).fd());
        return {h.hex, h.size};
    }
    if (S_ISDIR(st.st_mode)) return directory_digest(output);
    bail("build output '{}' is neither a file nor a directory", shown.string());
}

}  // namespace orik::core::build_artifact
