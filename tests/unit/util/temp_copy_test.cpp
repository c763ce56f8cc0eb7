// Temporary copies' names: every name the file system takes has a copy name
// it takes too, and a later run reads back whose copy it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/temp_copy.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

std::string times(std::size_t n, const std::string& piece) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Names of 1- to 4-byte characters up to the 255 bytes a name may have,
// with the cut of a long one falling on each byte of a character.
TEST(TempCopy, EveryNameTheFileSystemTakesHasACopyNameItTakes) {
    const std::vector<std::string> names = {
        "a.txt",
        times(255, "a"),
        times(127, "\xC3\xA9"),                // é: 254 bytes
        "a" + times(127, "\xC3\xA9"),          // 255 bytes, the cut inside a character
        times(85, "\xE2\x82\xAC"),             // €: 255 bytes
        "a" + times(84, "\xE2\x82\xAC") + "b",
        "ab" + times(84, "\xE2\x82\xAC") + "c",
        times(63, "\xF0\x9F\x98\x80") + "abc",  // 😀: 255 bytes
        "a" + times(63, "\xF0\x9F\x98\x80") + "bc",
        "ab" + times(63, "\xF0\x9F\x98\x80") + "c",
        "abc" + times(63, "\xF0\x9F\x98\x80"),
    };
    test::TempDir dir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        std::string copy = temp_copy_name(name);
        EXPECT_LE(copy.size(), 255u);
        EXPECT_TRUE(utf8_valid(copy));
        int fd = ::open((dir.path() / copy).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << "the file system refused " << copy;
        if (fd >= 0) ::close(fd);

        std::optional<TempCopyName> read = read_temp_copy_name(copy);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->stem, temp_copy_stem(name));
        EXPECT_EQ(read->writer, ::getpid());
        EXPECT_EQ(name.rfind(read->stem, 0), 0u) << "the stem is the start of the name";
        EXPECT_GE(read->stem.size(), std::min<std::size_t>(name.size(), 200)) << "most of a long name stays";
        EXPECT_NE(temp_copy_name(name), copy) << "each copy has a name of its own";
    }
}

TEST(TempCopy, OnlyTheCopyPatternReadsAsACopy) {
    struct Case {
        std::string entry;
        std::string stem;  // empty: not a copy
        pid_t writer = 0;
    };
    const std::vector<Case> cases = {
        {".a.txt.tmp-41-0", "a.txt", 41},
        {"..lock.json.tmp-7-12", ".lock.json", 7},
        {".a.tmp-1-2.tmp-41-0", "a.tmp-1-2", 41},
        {"a.txt.tmp-41-0", ""},
        {".a.txt.tmp-41", ""},
        {".a.txt.tmp-41-x", ""},
        {".a.txt.tmp-41-0-", ""},
        {".a.txt.tmp--41-0", ""},
        {".a.txt.tmp-0-0", ""},
        {"..tmp-41-0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::optional<TempCopyName> read = read_temp_copy_name(c.entry);
        ASSERT_EQ(read.has_value(), !c.stem.empty());
        if (read) {
            EXPECT_EQ(read->stem, c.stem);
            EXPECT_EQ(read->writer, c.writer);
        }
    }
}

}  // namespace
}  // namespace orik
