// Temporary copies' names: every name the file system takes has a copy name
// it takes too, and a later run reads back whose copy it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/long_names.hpp"
#include "support/temp_dir.hpp"
#include "util/temp_copy.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

// Names of 1- to 4-byte characters up to the 255 bytes a name may have,
// the cut of a long one falling on each byte of a character, and a short one.
TEST(TempCopy, EveryNameTheFileSystemTakesHasACopyNameItTakes) {
    std::vector<std::string> names = test::longest_names();
    names.push_back("a.txt");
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

// Only what temp_copy_name writes reads back: any other name is the user's.
TEST(TempCopy, OnlyTheCopyPatternReadsAsACopy) {
    struct Case {
        std::string entry;
        std::string stem;  // empty: not a copy
        pid_t writer = 0;
    };
    const std::string longest_stem(temp_copy_stem(std::string(300, 's')));
    const std::vector<Case> cases = {
        {".a.txt.tmp-2147483647-4294967295", "a.txt", 2147483647},
        {"." + longest_stem + ".tmp-41-0", longest_stem, 41},
        // Numbers no writer spells so: leading zeros, signs, too large.
        {".a.txt.tmp-041-0", ""},
        {".a.txt.tmp-0041-11", ""},
        {".a.txt.tmp-41-00", ""},
        {".a.txt.tmp-41-011", ""},
        {".a.txt.tmp-+41-0", ""},
        {".a.txt.tmp-41-+0", ""},
        {".a.txt.tmp-41--0", ""},
        {".a.txt.tmp-2147483648-0", ""},
        {".a.txt.tmp-41-4294967296", ""},
        {".a.txt.tmp--0", ""},
        {".a.txt.tmp-41-", ""},
        // A stem longer than any copy's: the name is the user's own.
        {"." + longest_stem + "s.tmp-41-0", ""},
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
        EXPECT_EQ(read.has_value(), !c.stem.empty());
        if (read && !c.stem.empty()) {
            EXPECT_EQ(read->stem, c.stem);
            EXPECT_EQ(read->writer, c.writer);
        }
    }
}

}  // namespace
}  // namespace orik
