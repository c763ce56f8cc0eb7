/*
 * Checks the digest that identifies a build output: a directory is hashed as a gzip-compressed tar
 * in a canonical layout, a single file as its own bytes. The tests build small trees in temporary
 * directories and compare them with fixed digests or with each other, then check the messages for
 * outputs that cannot be digested. The fixed digests depend on the exact bytes the two content
 * helpers produce, so a change to a helper invalidates them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/build_artifact.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik::core::build_artifact {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Deterministic, partly compressible content spanning many deflate blocks.
std::string long_text(std::size_t n) {
    std::string out;
    // The run of x grows from 0 to 36 and starts over, so lines differ in length. The loop may
    // overshoot, and the resize then cuts to exactly n bytes, even inside a line. The result
    // depends on n alone, which the fixed digests need.
    for (int i = 0; out.size() < n; ++i) out += "line " + std::to_string(i) + " " + std::string(i % 37, 'x') + "\n";
    out.resize(n);
    return out;
}

std::string block_pattern() {
    std::string out;
    // The explicit length 2 is needed because a plain literal would stop at its leading null byte.
    // 256 rounds of 2 bytes make 512, exactly one tar block, so the content needs no padding.
    for (int i = 0; i < 256; ++i) out += std::string("\x00\x01", 2);
    return out;
}

// Digests computed independently (a separate tar and gzip writer over zlib at
// level 6) from the canonical layout. They must never change: builders on
// other machines vouch with these exact bytes.
TEST(BuildDigest, GoldenVectors) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::string sha256;
        std::uint64_t bytes;
    };
    // The byte count is that of the compressed archive, not of the contents: the 6 bytes of hello
    // and its newline give 85. In the last tree B.txt sorts before a.txt by byte value, and a.txt
    // before a/b because a dot is 0x2E and a slash 0x2F.
    const std::vector<Case> cases = {
        {"empty directory", {}, "8564620f1ca97e2d67cda7086a6271585fd2eef5a44e617537e7c36ee7da3ead", 29},
        {"one file", {{"a.txt", "hello\n"}}, "f4e33b23095fd30e80a25101256497e96347d2dcbe22e458c20eb7d90167c583", 85},
        {"byte order, nesting, a full 100-byte name, block-sized and large files",
         {{"B.txt", "upper\n"},
          {"a.txt", "lower\n"},
          {"a/b", ""},
          {"a/c/deep.bin", long_text(300000)},
          {std::string(100, 'n'), "exactly one hundred\n"},
          {"z/block.dat", block_pattern()}},
         "82f7e9bfe774f3f8b6cb351aac0630fb07bce7a44a9c35b6fc6a8ec7d9d76178",
         35065},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The first case writes no files, so without this line there would be no directory to
        // digest.
        fs::create_directories(dir / "out");
        for (const auto& [name, content] : c.files) dir.write("out/" + name, content);
        BuildDigest d = canonical_digest(dir / "out");
        EXPECT_EQ(d.sha256, c.sha256) << c.what;
        EXPECT_EQ(d.bytes, c.bytes) << c.what;
    }
}

TEST(BuildDigest, SingleFileIsItsOwnBytes) {
    TempDir dir;
    std::string content = long_text(70000);
    BuildDigest d = canonical_digest(dir.write("artifact.bin", content));
    EXPECT_EQ(d.sha256, bare_sha256(content));
    EXPECT_EQ(d.bytes, content.size());
    // A published test value anchors bare_sha256 itself. The comparison above could otherwise hold
    // with both sides wrong in the same way.
    EXPECT_EQ(bare_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Only names and contents count: not creation order, times, permissions, empty
// directories or symbolic links.
TEST(BuildDigest, OnlyNamesAndContentsCount) {
    // reversed changes the order of creation and nothing else, so both trees get the same names
    // and contents.
    auto build = [](const fs::path& root, bool reversed) {
        std::vector<std::pair<std::string, std::string>> files = {{"bin/tool", "#!/bin/sh\n"}, {"lib/a.so", "x"}};
        if (reversed) std::reverse(files.begin(), files.end());
        for (const auto& [name, content] : files) {
            fs::create_directories((root / name).parent_path());
            std::ofstream(root / name) << content;
        }
    };
    TempDir dir;
    build(dir / "one", false);
    build(dir / "two", true);
    fs::permissions(dir / "two" / "bin" / "tool", fs::perms::owner_all);
    fs::last_write_time(dir / "two" / "lib" / "a.so", fs::file_time_type::clock::now() - std::chrono::hours(100));
    fs::create_directories(dir / "two" / "empty" / "dir");
    fs::create_symlink("bin/tool", dir / "two" / "file-link");
    fs::create_directory_symlink("lib", dir / "two" / "dir-link");
    // A walk that followed this link would take in the whole filesystem.
    fs::create_directory_symlink("/", dir / "two" / "root-link");
    BuildDigest base = canonical_digest(dir / "one");
    EXPECT_EQ(canonical_digest(dir / "two").sha256, base.sha256);

    // An output path that is itself a link to a directory is walked.
    fs::create_directory_symlink(dir / "one", dir / "link-to-one");
    EXPECT_EQ(canonical_digest(dir / "link-to-one").sha256, base.sha256);

    struct Change {
        const char* what;
        std::function<void(const fs::path&)> apply;
    };
    // These are the counterpart to the differences ignored above. The first one swaps x for y and
    // keeps the length, so a digest over names and sizes would miss it.
    const std::vector<Change> changes = {
        {"one byte", [](const fs::path& r) { std::ofstream(r / "lib" / "a.so") << "y"; }},
        {"a rename", [](const fs::path& r) { fs::rename(r / "lib" / "a.so", r / "lib" / "b.so"); }},
        {"a new empty file", [](const fs::path& r) { std::ofstream(r / "new"); }},
    };
    for (const Change& c : changes) {
        // Each change works on its own copy, so changes do not add up and base still describes the
        // starting point.
        TempDir copy;
        fs::copy(dir / "one", copy / "out", fs::copy_options::recursive);
        c.apply(copy / "out");
        EXPECT_NE(canonical_digest(copy / "out").sha256, base.sha256) << c.what;
    }
}

TEST(BuildDigest, Failures) {
    TempDir dir;
    // 101 bytes is the first length that does not fit; the name of exactly 100 bytes among the
    // fixed digests covers the other side of the limit. The nested path shows that the limit
    // applies to the whole relative path, since both of its parts have just 50 bytes.
    dir.write("long/" + std::string(101, 'x'), "");
    dir.write("nested/" + std::string(50, 'd') + "/" + std::string(50, 'f'), "");  // 101 bytes with the "/"
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::string message;
    };
    // The first two messages name the output by its full path, while the tar messages give the
    // path relative to the output directory, as it would stand in the archive.
    const std::vector<Case> cases = {
        {dir / "missing",
         "build output '" + (dir / "missing").string() + "' does not exist: No such file or directory (os error 2)"},
        {dir / "fifo", "build output '" + (dir / "fifo").string() + "' is neither a file nor a directory"},
        {dir / "long", "tar path " + std::string(101, 'x') + ": name is 101 bytes long; a tar header holds 100"},
        {dir / "nested", "tar path " + std::string(50, 'd') + "/" + std::string(50, 'f') +
                             ": name is 101 bytes long; a tar header holds 100"},
    };
    for (const Case& c : cases) {
        expect_error([&] { canonical_digest(c.path); }, c.message);
    }
}

}  // namespace
}  // namespace orik::core::build_artifact
