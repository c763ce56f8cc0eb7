/*
 * Pins down where a body text comes from: inline text first, then a file read byte for byte,
 * otherwise nothing, with each unusable file reported by path and reason.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/common.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik::commands::common {
namespace {

TEST(BodyFrom, BodyWinsThenTheFileThenNothing) {
    test::TempDir dir;
    std::string missing = (dir / "missing.md").string();
    // Reading the missing file would throw, so this also shows that inline text keeps the file
    // from being read.
    EXPECT_EQ(body_from("inline", missing), "inline");
    EXPECT_EQ(body_from(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(body_from(std::nullopt, dir.write("b.md", "line\r\n  kept  ").string()), "line\r\n  kept  ");
    // An empty file gives an empty body, distinct from no body.
    EXPECT_EQ(body_from(std::nullopt, dir.write("empty.md", "").string()), "");
}

TEST(BodyFrom, UnreadableFilesNameThePath) {
    test::TempDir dir;
    std::string bad = dir.write("bad.md", "\xff\xfe").string();
    std::string fifo = (dir / "pipe.md").string();
    // Opening a pipe for reading blocks until a writer appears, so the file type must be checked
    // first or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(dir / "missing.md").string(), "No such file or directory (os error 2)"},
        {dir.path().string(), "not a regular file"},
        {bad, "stream did not contain valid UTF-8"},
        {fifo, "not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        try {
            body_from(std::nullopt, path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), "cannot read --body-file " + path + ": " + reason);
        }
    }
}

}  // namespace
}  // namespace orik::commands::common
