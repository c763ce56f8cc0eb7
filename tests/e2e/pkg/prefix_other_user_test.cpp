// What another user who can rename entries in the prefix lays there before
// a run, with no race: a directory at a module's name, leftovers of the
// form killed runs leave, a link at the install lock's name, or a read-only
// hold on the lock. None of it makes the victim run their code, change a
// file outside the prefix or wait for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "e2e/pkg/other_user_fixture.hpp"
#include "support/read_file.hpp"
#include "support/written_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class PrefixOtherUser : public OtherUserPrefix {
protected:
    fs::path module() const { return prefix / "acme" / "tool"; }
    void record_tool() const {
        write_installed_state(prefix, Json{{"acme/tool", {{"version", "1.0.0"}, {"owner", "acme"}, {"slug", "tool"}}}});
    }
};

// A script runs only when it is the package's: a file of the user's own in
// a module directory only they (or root) may change. Anything else at the
// script's name is skipped with a warning that says why, and the module
// goes all the same.
TEST_F(PrefixOtherUser, UninstallRunsOnlyTheUsersOwnScriptFromTheUsersOwnModule) {
    const std::string script = (module() / "uninstall.sh").string();
    const std::string skipped = "warning: acme/tool: did not run " + script + ": ";
    const std::string left = "; undo by hand what it would have undone, if anything\n";
    // Who else may write it and why, with what takes that away (its command
    // is a hint of the envelope).
    const std::string open_module = skipped + module().string() +
                                    " may be written by other users (mode 0777), and anyone may write it: take that "
                                    "away" +
                                    left;
    // The victim's module, open to all as one made under umask 000 is.
    auto victims_module = [&] {
        fs::create_directories(module());
        fs::permissions(module(), fs::perms::all);
    };
    struct Case {
        const char* what;
        std::function<void()> lay;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"their directory at the module's name", [&] { as_other_user([&] { return lay_evil_module(module()); }); },
         skipped + script + " belongs to nobody (uid 65534), and a script runs only as a file of yours" + left},
        {"their directory whose script links to the victim's file",
         [&] {
             as_other_user([&] {
                 fs::create_directories(module());
                 fs::create_symlink(victim / "secret", module() / "uninstall.sh");
                 return true;
             });
         },
         skipped + script + " leads out of the module directory" + left},
        {"the victim's module, its script swapped for a link to the victim's file",
         [&] {
             victims_module();
             write_file_atomic(module() / "uninstall.sh", "echo genuine\n");
             as_other_user([&] {
                 fs::remove(module() / "uninstall.sh");
                 fs::create_symlink(victim / "secret", module() / "uninstall.sh");
                 return true;
             });
         },
         skipped + script + " leads out of the module directory" + left},
        {"the victim's module, a file of the victim's that others may write, filled by them, at the script's name",
         [&] {
             victims_module();
             write_file_atomic(module() / "uninstall.sh", "echo genuine\n");
             write_file_atomic(module() / "notes.txt", "");
             fs::permissions(module() / "notes.txt", fs::perms::all);
             as_other_user([&] {
                 return write_into(module() / "notes.txt", evil_script()) &&
                        ::rename((module() / "notes.txt").c_str(), (module() / "uninstall.sh").c_str()) == 0;
             });
         },
         skipped + script + " may be written by other users (mode 0777), and anyone may write it: take that away" +
             left},
        {"the victim's module, their script in it",
         [&] {
             victims_module();
             as_other_user([&] {
                 write_file_atomic(module() / "uninstall.sh", evil_script());
                 return true;
             });
         },
         skipped + script + " belongs to nobody (uid 65534), and a script runs only as a file of yours" + left},
        {"the victim's module, a file of the victim's own, shut to others, moved in as the script",
         [&] {
             victims_module();
             const fs::path own = prefix / "notes.sh";
             write_file_atomic(own, evil_script());
             fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
             as_other_user([&] { return ::rename(own.c_str(), (module() / "uninstall.sh").c_str()) == 0; });
         },
         open_module},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(module());
        record_tool();
        c.lay();
        RunResult r = env.run({"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.warning);
        expect_untouched();
        EXPECT_FALSE(fs::exists(fs::symlink_status(module())));
        EXPECT_EQ(installed_state(prefix), Json::object());
    }
}

// Directories of the forms killed runs leave, laid by the other user with
// their module in them, or the victim's own renamed to one: the next run
// takes back none of them and leaves them where they are, and the module
// the state records stays the victim's.
TEST_F(PrefixOtherUser, LeftoversAreTakenBackOnlyWhenTheUsersOwn) {
    const int ended = ended_process_id();
    const std::vector<fs::path> laid = {
        prefix / "acme" / "tool.tmp-4242-was-1.0.0",
        prefix / "acme" / "tool.tmp-4243",
        prefix / "acme" / fmt::format(".orik-wiki-stage-{}-0123456789abcdef", ended) / "was-1.0.0" / "tool",
    };
    Json entry = pkgs.publish(genuine());
    pkgs.serve_key();
    pkgs.resolve_with(Json::array({entry}));
    ASSERT_EQ(env.run({"pkg", "install", "acme/tool"}).status, 0);
    // The victim's own directory, which the other user gave that form.
    const fs::path renamed = prefix / "acme" / fmt::format(".orik-wiki-stage-{}-00000000000000aa", ended);
    write_file_creating_dirs(prefix / "acme" / "notes" / "today.txt", "mine");
    as_other_user([&] {
        for (const fs::path& dir : laid) lay_evil_module(dir);
        fs::rename(prefix / "acme" / "notes", renamed);
        return true;
    });

    RunResult replay = env.run({"pkg", "install", "--json"});
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(read_file(module() / "README.md"), "# tool 1.0.0\n");
    for (const fs::path& dir : laid) EXPECT_EQ(read_file(dir / "README.md"), "# theirs\n") << dir;
    EXPECT_EQ(try_read_file(renamed / "today.txt").value_or("<gone>"), "mine");
    RunResult r = env.run({"pkg", "uninstall", "acme/tool", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(env.home() / "uninstalled.txt"), "genuine\n");
    expect_untouched();
}

// A link the other user laid at the lock's name makes nothing where it
// leads; and a lock file the run made can be opened only by those who may
// write it, so no reader can hold the lock and keep the victim waiting.
TEST_F(PrefixOtherUser, TheInstallLockIsOpenedThroughNoLinkAndOnlyByItsWriters) {
    as_other_user([&] {
        fs::create_symlink(victim / "made", prefix / ".install.lock");
        return true;
    });
    RunResult linked = env.run({"pkg", "uninstall", "--json"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_NE(linked.err.find("could not open the install lock"), std::string::npos) << linked.err;
    expect_untouched();

    fs::remove(prefix / ".install.lock");
    RunResult r = env.run({"pkg", "uninstall", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::is_regular_file(prefix / ".install.lock"));
    as_other_user([&] {
        int fd = ::open((prefix / ".install.lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            std::fputs("the other user opened the lock file", stderr);
            return false;
        }
        return errno == EACCES;
    });
}

}  // namespace
}  // namespace orik::test
