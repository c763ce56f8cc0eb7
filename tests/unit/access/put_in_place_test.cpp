// A finished file put in place from the same file system and from another
// one: what the name holds afterwards and what stays behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "access/put_in_place.hpp"
#include "access/write_below.hpp"
#include "support/child_process.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/interruption.hpp"
#include "util/write_all.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;

using test::other_file_system;

// The file a run holds open, put in place from the same file system (a new
// link) and from another one (a copy).
TEST(PutInPlace, AFinishedFileIsLinkedOrCopiedAndNeverLaidOverAKeptName) {
    test::TempDir here;
    std::vector<fs::path> sources{here / "from"};
    // A second file system makes the move a copy.
    if (std::optional<fs::path> other = other_file_system(here.path())) sources.push_back(*other);
    mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    for (const fs::path& source : sources) {
        for (OnExisting existing : {OnExisting::replace, OnExisting::keep}) {
            for (bool taken : {false, true}) {
                SCOPED_TRACE(source.string() + (existing == OnExisting::keep ? " keep" : " replace") +
                             (taken ? " taken" : " free"));
                fs::create_directories(source);
                fs::path finished = source / "finished";
                fs::path dest_dir = here / "dest";
                fs::create_directories(dest_dir);
                fs::path to = dest_dir / "f";
                std::ofstream(finished) << "new";
                fs::permissions(finished, fs::perms::owner_read | fs::perms::owner_write);
                UniqueFd file(::open(finished.c_str(), O_RDONLY | O_CLOEXEC));
                UniqueFd dir(::open(dest_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (taken) here.write("dest/f", "old");
                if (taken && existing == OnExisting::keep) {
                    expect_error([&] { put_file_in_place(file.get(), dir.get(), "f", existing); }, os_error(EEXIST));
                    EXPECT_EQ(test::slurp(to), "old");
                } else {
                    UniqueFd placed = put_file_in_place(file.get(), dir.get(), "f", existing);
                    EXPECT_EQ(test::slurp(to), "new");
                    struct stat st{}, held{};
                    ASSERT_EQ(::stat(to.c_str(), &st), 0);
                    EXPECT_EQ(st.st_mode & 07777, 0666 & ~umask_now);
                    ASSERT_EQ(::fstat(placed.get(), &held), 0);
                    EXPECT_EQ(held.st_ino, st.st_ino) << "what is handed back is the file at the name";
                }
                EXPECT_EQ(test::slurp(finished), "new") << "the name it was made under is the caller's";
                if (source != here / "from") {
                    EXPECT_EQ(fs::status(finished).permissions(), fs::perms::owner_read | fs::perms::owner_write)
                        << "a file copied keeps its own bits";
                }
                EXPECT_EQ(test::names_in(dest_dir), std::vector<std::string>{"f"});
                fs::remove_all(dest_dir);
                fs::remove_all(source);
            }
        }
    }
}

// The file held open is the one put in place even when its own name was
// taken from it or now leads elsewhere; what stands at the final name is
// replaced only when it is a file or a link.
TEST(PutInPlace, OnlyTheFileHeldIsPutAndOnlyAFileOrALinkReplaced) {
    test::TempDir here;
    const fs::path made = here.write("made", "streamed");
    const fs::path other = here.write("other", "someone else's");
    fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write);
    UniqueFd file(::open(made.c_str(), O_RDONLY | O_CLOEXEC));
    fs::remove(made);
    fs::create_symlink(other, made);
    UniqueFd dir(::open(here.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    put_file_in_place(file.get(), dir.get(), "out", OnExisting::replace);
    EXPECT_EQ(test::slurp(here / "out"), "streamed");
    EXPECT_FALSE(fs::is_symlink(here / "out"));
    EXPECT_EQ(fs::status(other).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    fs::create_directories(here / "a-directory");
    ASSERT_EQ(::mkfifo((here / "a-pipe").c_str(), 0600), 0);
    fs::create_symlink("nowhere", here / "a-link");
    here.write("a-file", "old");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a-directory", os_error(EISDIR)},
        {"a-pipe", "a named pipe stands there, and only a file or a link is ever replaced"},
        {"a-link", ""},
        {"a-file", ""},
    };
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        if (error.empty()) {
            put_file_in_place(file.get(), dir.get(), name, OnExisting::replace);
            EXPECT_EQ(test::slurp(here / name), "streamed");
        } else {
            expect_error([&] { put_file_in_place(file.get(), dir.get(), name, OnExisting::replace); }, error);
        }
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(here / "a-directory")));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(here / "a-pipe")));
}

// A signal while a file of several chunks crosses file systems: the copy
// beside the final name goes as the work unwinds, the name keeps what it had,
// the finished file stays where it was, and the process ends by the signal.
TEST(PutInPlace, ASignalDuringACopyLeavesNoCopyBehind) {
    test::TempDir here;
    std::optional<fs::path> other = other_file_system(here.path());
    if (!other) GTEST_SKIP() << "no second file system";
    fs::create_directories(*other);
    const fs::path finished = *other / "finished";
    const std::string bytes((3 << 20) + 1, 'z');
    std::ofstream(finished) << bytes;
    const fs::path to = here.write("dest/f", "old");
    UniqueFd file(::open(finished.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd dir(::open((here / "dest").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    test::ChildOutcome child = test::run_in_child([&] {
        run_interruptible([&](const Interruptible& interruptions) {
            ::raise(SIGTERM);
            put_file_in_place(file.get(), dir.get(), "f", OnExisting::replace, &interruptions);
        });
        return 0;
    });
    EXPECT_EQ(child.exit_code, -1) << "the child did not end by the signal: " << child.err;
    EXPECT_EQ(test::names_in(here / "dest"), std::vector<std::string>{"f"});
    EXPECT_TRUE(test::slurp(to) == "old") << "the name took the copy";
    EXPECT_TRUE(test::slurp(finished) == bytes) << "the finished file did not stay";
    fs::remove_all(*other);
}

// A whole file replaces what stands at its name, a link too: the link goes,
// what it leads to stays as it was, and no temporary copy is left.
TEST(PutInPlace, AReplacedFileTakesTheNameNotWhatALinkThereLeadsTo) {
    test::TempDir here, elsewhere;
    const fs::path target = elsewhere.write("target", "theirs");
    fs::create_symlink(target, here / "linked");
    here.write("plain", "old");
    UniqueFd dir(::open(here.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* name : {"linked", "plain", "new"}) {
        replace_file_in(dir.get(), name, "written");
        EXPECT_FALSE(fs::is_symlink(here / name)) << name;
        EXPECT_EQ(test::slurp(here / name), "written") << name;
    }
    EXPECT_EQ(test::slurp(target), "theirs");
    EXPECT_EQ(test::names_in(here.path()), (std::vector<std::string>{"linked", "new", "plain"}));
}

// A file replaced whole has none of the old bytes, and the bits the caller
// gives, else those of the user's own file it replaces, whatever the umask;
// a new name with none given follows the umask.
TEST(PutInPlace, AReplacedFileIsWholeWithTheBitsGivenOrKept) {
    test::TempDir here;
    UniqueFd dir(::open(here.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct Case {
        const char* what;
        std::optional<unsigned> before;  // the bits of the file replaced; none: a new name
        std::optional<unsigned> given;
        unsigned after;
    };
    const std::vector<Case> cases = {
        {"none given: the replaced file's", 0644, std::nullopt, 0644},
        {"none given, a file only its owner reads", 0400, std::nullopt, 0400},
        {"given over the replaced file's", 0644, 0600, 0600},
        {"given for a new name", std::nullopt, 0640, 0640},
        {"none given for a new name", std::nullopt, std::nullopt, 0600},
    };
    const mode_t umask_before = ::umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path f = here / "f";
        if (c.before) {
            here.write("f", "the old content, longer than the new\n");
            fs::permissions(f, fs::perms(*c.before));
        }
        replace_file_in(dir.get(), "f", "new\n", c.given);
        struct stat st{};
        EXPECT_EQ(::lstat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(test::slurp(f), "new\n");
        EXPECT_EQ(test::names_in(here.path()), std::vector<std::string>{"f"});
        fs::remove(f);
    }
    ::umask(umask_before);
}

// What a replaced file passes on to the one put in its place, by each way a
// file is put: its bits (never a set-id bit) and group when it is the
// user's own, its owner too in a directory of that owner's, and nothing
// when it is another user's anywhere else: whoever laid it would choose.
TEST(PutInPlace, AReplacedFileKeepsItsOwnerGroupAndBitsWhereTheyPassOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    const unsigned other = test::OTHER_USER;
    mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    const unsigned made = 0666 & ~umask_now;
    struct Case {
        const char* what;
        unsigned file_owner, file_group, bits, dir_owner;
        unsigned owner_after, group_after, bits_after;
    };
    const std::vector<Case> cases = {
        {"the user's own in another group", 0, other, 0640, 0, 0, other, 0640},
        {"the user's own with set-id bits", 0, 0, 06755, 0, 0, 0, 0755},
        {"another user's in a directory of theirs", other, other, 06664, other, other, other, 0664},
        {"another user's in the user's directory", other, other, 0606, 0, 0, 0, made},
    };
    test::TempDir here;
    std::optional<fs::path> elsewhere = other_file_system(here.path());
    // Each puts "new" at `name` in the open directory `dir`, from a file
    // made in `from` where it is made elsewhere first.
    struct Writer {
        const char* what;
        std::optional<fs::path> from;
        std::function<void(int dir, const fs::path& made)> put;
    };
    auto put_made = [](int dir, const fs::path& made) {
        std::ofstream(made) << "new";
        UniqueFd file(::open(made.c_str(), O_RDONLY | O_CLOEXEC));
        put_file_in_place(file.get(), dir, "f", OnExisting::replace);
        struct stat st{};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        if (st.st_nlink == 1) {
            EXPECT_EQ(st.st_uid, 0u) << "a file copied stays the user's where it was made";
        }
    };
    std::vector<Writer> writers = {
        {"replace_file_in", std::nullopt, [](int dir, const fs::path&) { replace_file_in(dir, "f", "new"); }},
        {"FileBelow", std::nullopt,
         [](int dir, const fs::path&) {
             FileBelow file(dir, "shown", "f");
             write_all(file.fd(), "new");
             file.commit();
         }},
        {"put_file_in_place, linked", here / "made", put_made},
    };
    if (elsewhere) writers.push_back({"put_file_in_place, copied", *elsewhere / "made", put_made});
    for (const Writer& writer : writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer.what) + ": " + c.what);
            const fs::path dir = here / "dir";
            fs::create_directories(dir);
            if (writer.from) fs::create_directories(writer.from->parent_path());
            const fs::path old = here.write("dir/f", "old");
            ASSERT_EQ(::chown(old.c_str(), c.file_owner, c.file_group), 0);
            ASSERT_EQ(::chmod(old.c_str(), c.bits), 0);
            ASSERT_EQ(::chown(dir.c_str(), c.dir_owner, c.dir_owner), 0);
            UniqueFd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            writer.put(held.get(), writer.from.value_or(fs::path()));
            struct stat st{};
            ASSERT_EQ(::lstat(old.c_str(), &st), 0);
            EXPECT_EQ(test::slurp(old), "new");
            EXPECT_EQ(st.st_uid, c.owner_after);
            EXPECT_EQ(st.st_gid, c.group_after);
            EXPECT_EQ(st.st_mode & 07777, c.bits_after);
            EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"f"});
            fs::remove_all(dir);
            if (writer.from) fs::remove(*writer.from);
        }
    }
    if (elsewhere) fs::remove_all(*elsewhere);
}

// A user who may not give a file away keeps what they write their own, in a
// directory of another user's too, and the write goes through.
TEST(PutInPlace, AFileTheUserMayNotGiveAwayStaysTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    test::TempDir here;
    fs::permissions(here.path(), fs::perms::all);
    const fs::path old = here.write("f", "root's");
    ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
    const std::string dir = here.path().string();
    test::ChildOutcome child = test::run_as_other_user([&] {
        UniqueFd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        replace_file_in(held.get(), "f", "theirs");
        return true;
    });
    ASSERT_EQ(child.exit_code, 0) << child.err;
    struct stat st{};
    ASSERT_EQ(::lstat(old.c_str(), &st), 0);
    EXPECT_EQ(test::slurp(old), "theirs");
    EXPECT_EQ(st.st_uid, test::OTHER_USER);
    EXPECT_EQ(st.st_gid, test::OTHER_USER);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the bits of a file in a directory of its owner's pass on";
}

}  // namespace
}  // namespace orik
