/*
 * Checks the screening that a package tarball must pass before it is unpacked. Most tests build
 * real archives with sh and GNU tar in a temporary directory, hand them to assert_safe_archive by
 * path or by open descriptor, and compare the error with the text put together by refusal(). The
 * last two tests call the listing and path rules directly, which reaches input that tar would not
 * produce.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "access/process.hpp"
#include "access/unique_fd.hpp"
#include "core/archive_safety.hpp"
#include "support/expect_error.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik::core::archive_safety {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Tests compare whole messages, so this has to match the heading of the real error letter for
// letter.
const std::string kHeading = "refusing to install unsafe tarball (path traversal / escaping link):";

// Each problem takes its own line after two spaces, so a comparison with this text checks the
// order of the problems as well as their wording.
std::string refusal(const std::vector<std::string>& problems) {
    std::string text = kHeading;
    for (const auto& p : problems) text += "\n  " + p;
    return text;
}

// Runs `script` with sh in a fresh directory; it leaves the archive in t.tgz.
fs::path build_archive(const TempDir& dir, const std::string& script) {
    fs::path work = dir / "work";
    fs::create_directories(work);
    // The script runs with this directory as its working directory, so t.tgz lands in work. The
    // descriptor is only lent to the options and must stay open until run_process returns.
    UniqueFd held(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ProcessOptions opts;
    opts.cwd_fd = held.get();
    opts.capture_stdout = opts.capture_stderr = true;
    // The script travels as a single argument, so its quotes are read by sh alone. A failing
    // script is recorded by the check below, but the path is still returned and the test goes on.
    auto r = run_process({"sh", "-ec", script}, opts);
    EXPECT_TRUE(r.success()) << script << "\n" << r.err;
    return work / "t.tgz";
}

// Directory iteration has no defined order, hence the sort. Comparing two such lists shows paths
// that were added or removed, not files whose content changed.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// GNU tar makes hostile members on request: --transform renames them,
// --absolute-names keeps "/" and "..", and deleting the link's original from
// an uncompressed archive leaves a hard link pointing wherever its name said.
TEST(ArchiveSafety, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> problems;  // empty: the archive passes
    };
    // As in the other scripts, echo x writes two bytes, the letter and a newline. That is why the
    // case just past the limit below totals 1073741824 + 2 = 1073741826.
    const std::string make_file = "echo x > f && ";
    // Commas delimit the tar expression, so name may hold slashes but no comma. The anchors ^ and
    // $ keep it from touching a member that merely contains an f.
    auto renamed = [&](const std::string& name) {
        return make_file + "tar -P --transform='s,^f$," + name + ",' -czf t.tgz f";
    };
    // f and link are the same file on disk, so tar stores the second one as a hard link to the
    // first, and the transform renames the recorded target too. With hl and ~/x the archive first
    // holds ~/x and hl pointing to it; after the deletion just hl is left, still pointing to ~/x.
    auto hardlink = [&](const std::string& link, const std::string& target) {
        return make_file + "ln f '" + link + "' && tar -P --transform='s,^f$," + target + ",' -cf t.tar f '" + link +
               "' && tar -P --delete -f t.tar '" + target + "' && gzip -c t.tar > t.tgz";
    };
    // Problems are expected in output order: the size total, then escaping members, then link
    // targets, and no more than five. A total of exactly 1 GiB passes. A verbose listing shows a
    // symlink as name -> target, so the rows with an arrow in the name catch a split at the wrong
    // arrow: 'x -> ok' pointing to /etc is listed as x -> ok -> /etc, and the target must be read
    // as /etc, not as something starting with ok.
    const std::vector<Case> cases = {
        {"ordinary ./ names from a file list",
         "mkdir -p pkg/sub && echo hi > pkg/sub/f && echo hi > pkg/README.md && "
         "printf './README.md\\n./sub/f\\n' > list && tar czf t.tgz -C pkg -T list",
         {}},
        {"the directory itself as ./", "mkdir -p pkg/sub && echo hi > pkg/sub/f && tar czf t.tgz -C pkg .", {}},
        {"absolute member", renamed("/etc/evil"), {"member escapes package dir: /etc/evil"}},
        {"parent member", renamed("../evil"), {"member escapes package dir: ../evil"}},
        {"parent after ./", renamed("./../x"), {"member escapes package dir: ./../x"}},
        {"home member", renamed("~/x"), {"member escapes package dir: ~/x"}},
        {"parent in the middle", renamed("a/../../b"), {"member escapes package dir: a/../../b"}},
        {"dots that are no parent", "mkdir a && echo x > a/..b && echo y > ... && tar czf t.tgz a/..b ...", {}},
        {"symlink to the parent", "ln -s ../outside link && tar czf t.tgz link",
         {"symlink target escapes package dir: ../outside"}},
        {"symlink to an absolute path", "ln -s /etc/passwd link && tar czf t.tgz link",
         {"symlink target escapes package dir: /etc/passwd"}},
        {"symlink inside", "mkdir sub && echo x > sub/file && ln -s sub/file link && tar czf t.tgz sub link", {}},
        {"symlink through a parent piece", "ln -s a/../b link && tar czf t.tgz link",
         {"symlink target escapes package dir: a/../b"}},
        {"symlink whose name holds the arrow", "ln -s ../x 'a -> b' && tar czf t.tgz 'a -> b'",
         {"symlink target escapes package dir: ../x"}},
        {"symlink whose name holds the arrow and a safe-looking tail", "ln -s /etc 'x -> ok' && tar czf t.tgz 'x -> ok'",
         {"symlink target escapes package dir: /etc"}},
        {"hard link to the home directory", hardlink("hl", "~/x"), {"hardlink target escapes package dir: ~/x"}},
        {"hard link whose name holds the arrow", hardlink("n -> safe", "~/x"),
         {"hardlink target escapes package dir: ~/x"}},
        {"hard link whose name holds the listing's own words", hardlink("n link to safe", "~/x"),
         {"hardlink target escapes package dir: ~/x"}},
        {"hard link whose own name escapes",
         make_file + "ln f hl && tar -P --transform='s,^hl$,../hl,' -czf t.tgz f hl",
         {"member escapes package dir: ../hl"}},
        {"members before links",
         "ln -s /etc/passwd link && echo x > f && tar -P --transform='s,^f$,../evil,' -czf t.tgz link f",
         {"member escapes package dir: ../evil", "symlink target escapes package dir: /etc/passwd"}},
        // Sparse members list at their full size while the archive stays tiny,
        // as a gzip bomb's would.
        {"members adding up to exactly 1 GiB", "truncate -s 1G big && tar --sparse -czf t.tgz big", {}},
        {"members adding up to past 1 GiB", "truncate -s 1G big && echo x > f && tar --sparse -czf t.tgz big f",
         {"members add up to 1073741826 bytes unpacked, more than the limit of 1 GiB"}},
        {"one huge member beside an escaping one",
         "truncate -s 4G big && tar -P --sparse --transform='s,^big$,../big,' -czf t.tgz big",
         {"members add up to 4294967296 bytes unpacked, more than the limit of 1 GiB",
          "member escapes package dir: ../big"}},
        {"only the first five problems",
         "for i in 1 2 3 4 5 6 7; do echo $i > f$i; done && "
         "tar -P --transform='s,^f,../f,' -czf t.tgz f1 f2 f3 f4 f5 f6 f7",
         {"member escapes package dir: ../f1", "member escapes package dir: ../f2", "member escapes package dir: ../f3",
          "member escapes package dir: ../f4", "member escapes package dir: ../f5"}},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case keeps files of an earlier script out of the next
        // archive.
        TempDir dir;
        fs::path tarball = build_archive(dir, c.script);
        // The snapshot is taken after the archive is built, so it already holds the script's own
        // files and a difference can come only from the check.
        auto before = entries(dir.path());
        try {
            assert_safe_archive(tarball);
            EXPECT_TRUE(c.problems.empty()) << c.what << ": accepted";
        } catch (const Error& e) {
            // For a row without problems this compares against the bare heading, so an unexpected
            // error fails here and its text is shown.
            EXPECT_EQ(e.text(), refusal(c.problems)) << c.what;
        }
        EXPECT_EQ(entries(dir.path()), before) << c.what << ": the check writes nothing";
    }
}

// Unpacked as root, a device member becomes a working device node in the
// prefix; a named pipe makes any reader of the package hang.
TEST(ArchiveSafety, DevicesAndPipesAreRefused) {
    // The ordinary file beside the pipe must not add a problem of its own.
    std::vector<std::pair<std::string, std::string>> cases = {{"pipe", "mkfifo pipe && echo x > f && tar czf t.tgz f pipe"}};
    if (::geteuid() == 0) cases.emplace_back("mem", "mknod mem c 1 1 && tar czf t.tgz mem");  // only root can make one
    for (const auto& [member, script] : cases) {
        TempDir dir;
        fs::path tarball = build_archive(dir, script);
        try {
            assert_safe_archive(tarball);
            ADD_FAILURE() << member << ": accepted";
        } catch (const Error& e) {
            // The problem shows tar's own listing line of the member.
            std::string text = e.text();
            // Searching backwards from position 0 makes this a prefix test. What follows holds the
            // owner and time of the member, which differ from run to run, so just the start of the
            // message and the member name at its end are compared.
            EXPECT_EQ(text.rfind(refusal({"special file (device or pipe) in package: "}), 0), 0u) << text;
            EXPECT_TRUE(text.ends_with(" " + member)) << text;
            // The character at index kHeading.size() is the newline before the first problem. The
            // search starts one past it, so another newline would mean a second problem.
            EXPECT_EQ(text.find('\n', kHeading.size() + 1), std::string::npos) << "one problem: " << text;
        }
    }
}

// Screened through its descriptor, a tarball is judged as the file it
// holds, whatever has taken its name since it was opened.
TEST(ArchiveSafety, ADescriptorIsScreenedAsTheFileItHolds) {
    // build_archive gives its result the same name each time, so two archives need two
    // directories.
    TempDir safe_dir, unsafe_dir;
    const fs::path safe = build_archive(safe_dir, "echo x > f && tar czf t.tgz f");
    const fs::path unsafe = build_archive(unsafe_dir, "echo x > f && tar -P --transform='s,^f,../f,' -czf t.tgz f");
    UniqueFd held(::open(safe.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    // The rename puts the unsafe archive under the safe one's name, while held still refers to the
    // file that was opened before.
    fs::rename(unsafe, safe);
    // The path passed along now names the unsafe archive, so acceptance shows that the content
    // came from the descriptor.
    EXPECT_NO_THROW(assert_safe_archive(held.get(), safe));
    expect_error([&] { assert_safe_archive(safe); }, refusal({"member escapes package dir: ../f"}));
    fs::remove(safe);
    // With the name gone the file lives on through held alone, so the check cannot depend on
    // opening the path. It also shows that one descriptor can be screened more than once.
    EXPECT_NO_THROW(assert_safe_archive(held.get(), safe));
}

// An archive tar cannot list is named; a tar that cannot be started is
// named too, with why, at either listing: without the second, links, sizes
// and devices would go unchecked.
TEST(ArchiveSafety, UnlistableArchives) {
    TempDir dir;
    fs::path not_gzip = dir.write("not.tgz", "plain text, not a tarball");
    // Here tar does start and then fails, so the message ends with the path and gives no further
    // reason.
    expect_error([&] { assert_safe_archive(not_gzip); }, "cannot inspect tarball " + not_gzip.string());

    // This has to be built while PATH is intact, since the script needs sh, ln and tar.
    const fs::path escaping = build_archive(dir, "ln -s ../../outside link && tar czf t.tgz link");
    // A tar that lists once, then is gone.
    const std::string path = std::getenv("PATH");
    ::chmod(dir.write("once/tar", "#!/bin/sh\nPATH='" + path + "'\nrm \"$0\"\nexec tar \"$@\"\n").c_str(), 0755);
    fs::create_directories(dir / "none");
    test::ScopedEnv env;
    // With none, the lookup of tar fails at the first listing. With once, the script there
    // restores the usual PATH for itself, deletes its own file and runs the real tar, so the first
    // listing works and the second finds no tar. Both must end in the same message.
    for (const char* bin : {"none", "once"}) {
        env.set("PATH", (dir / bin).string());
        expect_error([&] { assert_safe_archive(escaping); },
                     "cannot inspect tarball " + escaping.string() + ": cannot start tar: " + os_error(ENOENT), bin);
    }
}

// Listings no real archive makes tar print, as a hostile or broken one could.
TEST(ArchiveSafety, ListingsTarIsNotExpectedToPrint) {
    // One wording covers each way a total can fail to be computed: a size that is no number, a
    // missing size and a sum that overflows.
    const std::string unreadable =
        "members add up to an unreadable number of bytes unpacked, more than the limit of 1 GiB";
    // Imitates a line of a verbose tar listing, where the size is the third column after mode and
    // owner.
    auto member = [](const std::string& size, const std::string& name) {
        return "-rw-r--r-- 0/0 " + size + " 2024-01-01 00:00 " + name + "\n";
    };
    struct Case {
        const char* what;
        std::string names;
        std::string verbose;
        std::vector<std::string> problems;
    };
    // 9223372036854775808 is 2^63, so two of them add up to 2^64, one more than 64 unsigned bits
    // can hold. A sum that wrapped would be 0 and pass the limit. The names are judged on their
    // own list, so ../x is reported even when the verbose listing is empty.
    const std::vector<Case> cases = {
        {"sizes whose sum passes 64 bits", "a\nb\n",
         member("9223372036854775808", "a") + member("9223372036854775808", "b"), {unreadable}},
        {"a size that is not a number", "a\n", member("12k", "a"), {unreadable}},
        {"a line without a size column", "a\n", "-rw-r--r--\n", {unreadable}},
        {"names alone", "../x\nok\n", "", {"member escapes package dir: ../x"}},
        {"nothing listed", "", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(listing_problems(c.names, c.verbose), c.problems) << c.what;
}

TEST(ArchiveSafety, PathRule) {
    struct Case {
        std::string path;
        bool unsafe;
    };
    // A path is unsafe when it starts with / or ~, has a piece that is exactly .., or holds a null
    // byte. Pieces end at forward slashes, so a/..b passes while a//../b does not. The last row
    // gives its length as 3 because a plain literal would end at the null byte and test just a.
    const std::vector<Case> cases = {
        {"", false},
        {"a/b.txt", false},
        {"./", false},
        {"...", false},
        {"..a", false},
        {"a/..b", false},
        {"a\\..\\b", false},  // backslashes are ordinary characters
        {"C:/x", false},
        {"./x", false},
        {"..", true},
        {"../x", true},
        {"a/..", true},
        {"a/../b", true},
        {"a//../b", true},
        {"/abs", true},
        {"~/x", true},
        {"~user", true},
        {std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_unsafe_archive_path(c.path), c.unsafe) << '"' << c.path << '"';
}

}  // namespace
}  // namespace orik::core::archive_safety
