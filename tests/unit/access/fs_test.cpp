// Whole files written in one step, and the folders made on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "access/fs.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace orik {
namespace {

TEST(Fs, AtomicWriteReplacesWholeFileAndKeepsMode) {
    auto dir = make_temp_dir("utiltest");
    auto file = dir / "state.json";
    write_json_file(file, Json{{"b", 1}, {"a", 2}});
    // The expected text pins the layout: keys in insertion order, "b" before "a", two-space
    // indents and a final newline.
    EXPECT_EQ(read_file(file), "{\n  \"b\": 1,\n  \"a\": 2\n}\n");
    write_file_atomic(file, "secret", 0600);
    // Masking with all compares the whole set of permission bits, so one bit beyond 0600 fails.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file may be left behind";
    // The plain atomic write makes no parent folder; that is left to write_file_creating_dirs().
    EXPECT_THROW(write_file_atomic(dir / "missing" / "x", "y"), Error);
    std::filesystem::remove_all(dir);
}

TEST(Fs, WritingCreatesTheMissingFoldersAndNamesTheStepThatFailed) {
    test::TempDir dir;
    write_file_creating_dirs(dir / "a" / "b" / "c.txt", "x", 0600);
    EXPECT_EQ(read_file(dir / "a" / "b" / "c.txt"), "x");
    // Here "a" exists from the step before, which must not count as an error.
    write_file_creating_dirs_bare(dir / "a" / "d.txt", "y");
    EXPECT_EQ(read_file(dir / "a" / "d.txt"), "y");

    // A regular file stands where a folder is needed, so making "sub" below it fails with ENOTDIR.
    std::string blocked = dir.write("file", "").string();
    try {
        write_file_creating_dirs(blocked + "/sub/x", "z");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The message names the folder that could not be made, not the file "x" that was to go in
        // it.
        EXPECT_EQ(e.text(), "creating " + blocked + "/sub: Not a directory (os error 20)");
    }
    try {
        write_file_creating_dirs_bare(blocked + "/sub/x", "z");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The bare form gives the system's text alone, without the step or the path.
        EXPECT_EQ(e.text(), "Not a directory (os error 20)");
    }
    EXPECT_NO_THROW(create_dirs("")) << "the empty path is the current directory";
}

}  // namespace
}  // namespace orik
