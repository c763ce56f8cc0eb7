/*
 * Checks the SHA-256 integrity strings computed from bytes in memory and from files. Published
 * digests pin down the in-memory result, which then serves as the reference for a file too large
 * for one read. The last test fixes the error text for paths that cannot be hashed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/integrity.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik::core::integrity {
namespace {
using test::TempDir;

// The expected string is "sha256-" followed by the digest in lowercase hex.
struct Vector {
    std::string input;
    std::string integrity;
};

// FIPS 180-4 example vectors.
const std::vector<Vector>& vectors() {
    // Built once, on the first call, so the million-byte string is not made again. The third input
    // is 56 bytes long: with the padding byte and the 8-byte length it needs 65, one more than a
    // 64-byte block holds.
    static const std::vector<Vector> v = {
        {"", "sha256-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "sha256-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "sha256-248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "sha256-cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return v;
}

TEST(Integrity, BytesAndFilesGiveTheSameStandardDigests) {
    TempDir dir;
    for (const Vector& v : vectors()) {
        EXPECT_EQ(sha256_bytes(v.input), v.integrity) << v.input.size() << " bytes";
        EXPECT_EQ(sha256_file(dir.write("f", v.input)), v.integrity) << v.input.size() << " bytes from a file";
    }
}

TEST(Integrity, FilesLargerThanOneReadBlock) {
    TempDir dir;
    std::string content;
    // Counting numbers make the content differ from block to block, so a block skipped, repeated
    // or read out of order would change the digest. The odd 7 bytes set the minimum just past 3
    // MiB.
    for (int i = 0; content.size() < (3u << 20) + 7; ++i) content += std::to_string(i) + ",";
    EXPECT_EQ(sha256_file(dir.write("big", content)), sha256_bytes(content));
}

TEST(Integrity, ReadFailuresNameThePath) {
    TempDir dir;
    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    // A missing file reports the system's error, while a directory gets a message of its own
    // without an error number.
    const std::vector<Case> cases = {
        {dir / "missing.tgz", "reading " + (dir / "missing.tgz").string() + ": No such file or directory (os error 2)"},
        {dir.path(), "reading " + dir.path().string() + ": not a regular file"},
    };
    for (const Case& c : cases) {
        expect_error([&] { sha256_file(c.path); }, c.message);
    }
}

}  // namespace
}  // namespace orik::core::integrity
