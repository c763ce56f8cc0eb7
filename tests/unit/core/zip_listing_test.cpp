// The ZIP listing read before `repo download --extract` runs unzip, and the
// link screen over it.
#include <gtest/gtest.h>

#include "core/archive_safety.hpp"
#include "core/zip_listing.hpp"
#include "support/zip_fixture.hpp"
#include "util/error.hpp"

namespace orik::core {
namespace {
using test::zip_archive;
using test::zip_link;
using test::ZipMember;
using zip::ZipEntry;

// Serves the string as a ByteSource, so the listing can be tried on bytes that never touch a disk.
// The lambda holds `bytes` by reference, and the source is used up before this function returns,
// while the caller's string still lives.
std::vector<ZipEntry> listing_of(const std::string& bytes) {
    // substr shortens a read that runs past the end, so such a read yields fewer than `n` bytes,
    // not an empty optional; an offset beyond the end throws std::out_of_range.
    zip::ByteSource source{.size = bytes.size(), .read_at = [&bytes](std::uint64_t offset, std::size_t n) {
                               return std::optional<std::string>(bytes.substr(offset, n));
                           }};
    return zip::zip_listing(source);
}

// Gives the text of the Error the listing throws, or "" when it throws none, so a case whose
// archive is accepted by mistake differs from its expected text. Another kind of exception passes
// through and fails the test.
std::string listing_error(const std::string& bytes) {
    try {
        listing_of(bytes);
    } catch (const Error& e) {
        return e.text();
    }
    return "";
}

// The same members are listed twice, the second time with a shell script handed over as prefix,
// and both listings must agree with the members in order and content.
TEST(ZipListing, NamesEveryEntryAndReadsEachLinkTarget) {
    const std::vector<ZipMember> members = {
        {"README.md", "# site\n"},
        {"docs/", "", 040755},
        zip_link("stored", "docs/a.md"),
        zip_link("deflated", std::string(300, 'x') + "/y", true),
        {"renamed", "", 0100644, false, "d\xC3\xA9j\xC3\xA0"},
    };
    for (const std::string& prefix : {std::string(), std::string("#!/bin/sh\nexit 0\n")}) {
        std::vector<ZipEntry> entries = listing_of(zip_archive(members, prefix));
        // Stops the test on a wrong count, as the loop below indexes `entries` by the members'
        // positions.
        ASSERT_EQ(entries.size(), members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(entries[i].name, members[i].name);
            // 0170000 masks the file type out of a Unix mode and 0120000 is a symbolic link:
            // 040755 leaves 040000, a directory, so "docs/" is no link.
            EXPECT_EQ(entries[i].link, (members[i].mode & 0170000) == 0120000) << i;
            // A plain file's content must not turn up as a target: README.md's stays "". The
            // deflated link must come back as its full 302 characters.
            EXPECT_EQ(entries[i].target, entries[i].link ? members[i].data : "") << i;
            EXPECT_EQ(entries[i].unicode_name, members[i].unicode_name) << i;
        }
    }
    // An archive without members is a valid, empty listing, unlike the empty string in the next
    // test, which has no end record.
    EXPECT_TRUE(listing_of(zip_archive({})).empty());
}

TEST(ZipListing, WhatCannotBeReadIsAnError) {
    std::string good = zip_archive({zip_link("l", "target")});
    // The end record takes 22 bytes when the archive has no comment, so this cuts off that record
    // and nothing else.
    std::string no_end = good.substr(0, good.size() - 22);
    std::string short_directory = good;
    // The end record closes with a 4-byte directory offset and a 2-byte comment length, so size -
    // 6 is the offset's lowest byte.
    short_directory[good.size() - 6] = 100;  // the directory's offset lies past its end
    std::string bzip2 = good;
    bzip2[8] = 12;                        // local header's method (ignored)
    bzip2[good.find("PK\x01\x02") + 10] = 12;  // central header's method
    std::string encrypted = good;
    // The flags sit 8 bytes into a central header, and their lowest bit marks an entry as
    // encrypted.
    encrypted[good.find("PK\x01\x02") + 8] = 1;
    std::string lost_local = good;
    // Breaks the signature of the local header alone: the central directory still names the link,
    // but its target can't be reached.
    lost_local[0] = 'X';
    struct Case {
        std::string name, bytes, error;
    };
    // The two long targets differ in storage. 5000 equal letters deflate to very few bytes, so the
    // limit must hold for the unpacked length as well.
    const std::vector<Case> cases = {
        {"empty", "", "the archive has no end record"},
        {"no end record", no_end, "the archive has no end record"},
        {"directory out of place", short_directory, "the archive's central directory does not fit in it"},
        {"bzip2 link", bzip2, "the target of the link \"l\" is compressed with method 12"},
        {"encrypted link", encrypted, "the target of the link \"l\" is encrypted"},
        {"no local header", lost_local, "the local header of the link \"l\" is missing"},
        {"long target", zip_archive({zip_link("l", std::string(5000, 'a'))}),
         "the target of the link \"l\" is too long"},
        {"long deflated target", zip_archive({zip_link("l", std::string(5000, 'a'), true)}),
         "the target of the link \"l\" is too long"},
    };
    for (const Case& c : cases) EXPECT_EQ(listing_error(c.bytes), c.error) << c.name;
}

TEST(ZipLinkScreen, OnlyLinksThatLeadOutAreProblems) {
    struct Case {
        std::vector<ZipMember> members;
        std::vector<std::string> problems;
    };
    // Targets are followed from the link's own directory. From d/e, "../../x/./y" goes up to the
    // root and down to x/y, which is inside. "p/q" leads to the root, so "p/q/r" stands there and
    // "../x" climbs out. "deep" leads three levels down, so three steps up from it just reach the
    // root.
    const std::vector<Case> cases = {
        {{zip_link("a", "b"), zip_link("d/r", "../README.md"), zip_link("d/e/f", "../../x/./y"), zip_link("e", "")},
         {}},
        {{zip_link("abs", "/etc/passwd")}, {R"(link "abs" -> "/etc/passwd": its target is absolute)"}},
        {{zip_link("home", "~/x")}, {R"(link "home" -> "~/x": its target is absolute)"}},
        {{zip_link("up", "..")}, {R"(link "up" -> "..": its target climbs out)"}},
        {{zip_link("d/up", "x/../../..")}, {R"(link "d/up" -> "x/../../..": its target climbs out)"}},
        {{zip_link("d/up", "..\\..")}, {R"(link "d/up" -> "..\\..": it holds a backslash, which unzip may take for "/")"}},
        {{zip_link("d\\up", "../x")}, {R"(link "d\\up" -> "../x": it holds a backslash, which unzip may take for "/")"}},
        {{ZipMember{"deep/er/l", "../../x", 0120777, false, "l"}},
         {R"(link "deep/er/l" -> "../../x": its Unicode path field names another place)"}},
        {{zip_link("../n", "x")}, {R"(link "../n" -> "x": its name climbs out)"}},
        // A link on the way counts where it leads, not where it stands.
        {{zip_link("p/q", ".."), zip_link("p/q/r", "../x")}, {R"(link "p/q/r" -> "../x": its target climbs out)"}},
        {{zip_link("deep", "a/b/c"), zip_link("x", "deep/../../..")}, {}},
        {{zip_link("root", "/"), zip_link("x", "root/etc")},
         {R"(link "root" -> "/": its target is absolute)",
          R"(link "x" -> "root/etc": a link on its way has an absolute target)"}},
        {{zip_link("a", "b"), zip_link("b", "a/x")},
         {R"(link "a" -> "b": its chain of links does not end)", R"(link "b" -> "a/x": its chain of links does not end)"}},
    };
    for (const Case& c : cases) {
        std::vector<ZipEntry> entries;
        // The entries are made by hand, with no ZIP bytes between, and every one is marked as a
        // link; a member's data serves as its target.
        for (const ZipMember& m : c.members) entries.push_back({m.name, true, m.data, m.unicode_name});
        EXPECT_EQ(archive_safety::zip_link_problems(entries), c.problems) << c.members[0].name;
    }
}

}  // namespace
}  // namespace orik::core
