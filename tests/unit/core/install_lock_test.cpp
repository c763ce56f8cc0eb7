#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/process.hpp"
#include "core/held_prefix.hpp"
#include "core/state.hpp"
#include "support/child_process.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

// The lock is process-wide and held until exit, so every case takes it in a
// forked child and never in the test runner itself.
namespace orik::core::state {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::run_in_child;
using test::ScopedEnv;
using test::TempDir;

const std::string kWaiting = "waiting for another orik-wiki install to finish...\n";

// Whether another open of the lock file can take the lock right now.
bool lock_is_free(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(InstallLock, SecondCallReturnsAtOnceAndTheFileStays) {
    TempDir dir;
    ScopedEnv env;
    fs::path root = dir / "prefix";
    env.set("ORIKPKG_PREFIX", root.string());
    fs::create_directories(root);
    dir.write("prefix/.install.lock", "keep me");

    auto outcome = run_in_child([] {
        HeldPrefix prefix;
        acquire_install_lock(prefix);
        acquire_install_lock(prefix);
        return 0;
    });
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "") << "no notice without a competitor";
    EXPECT_TRUE(fs::is_directory(root / ".cache"));
    EXPECT_EQ(read_file(root / ".install.lock"), "keep me") << "content never truncated; file never removed";
    EXPECT_TRUE(lock_is_free(root / ".install.lock")) << "released when the holder exits";
}

// Children still running when a test ends early are killed and reaped.
struct Reaper {
    std::vector<pid_t> pids;
    ~Reaper() {
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    void reaped(pid_t pid) { std::erase(pids, pid); }
};

TEST(InstallLock, SecondProcessWaitsWithOneNoticeUntilTheFirstExits) {
    TempDir dir;
    ScopedEnv env;
    env.set("ORIKPKG_PREFIX", dir.path().string());
    fs::path file = dir / ".install.lock";

    // First holder: a child that takes the lock and keeps it until told to go.
    int go[2], ready[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    Reaper reaper;
    std::fflush(nullptr);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // Each child closes the write end of `go` it inherited, so the holder sees
    // end-of-file as soon as the test closes its own.
    if (holder == 0) {
        ::close(go[1]);
        acquire_install_lock(HeldPrefix());
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(go[0], &c, 1);  // returns at EOF when the test closes its end
        ::_exit(0);
    }
    reaper.pids.push_back(holder);
    ::close(ready[1]);
    ::close(go[0]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    // Second contender: reports its notice on stderr and "got it" once it holds the lock.
    int err_pipe[2], got[2];
    ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(got, O_CLOEXEC), 0);
    pid_t waiter = ::fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        ::close(go[1]);
        ::dup2(err_pipe[1], STDERR_FILENO);
        acquire_install_lock(HeldPrefix());
        (void)!::write(got[1], "g", 1);
        ::_exit(0);
    }
    reaper.pids.push_back(waiter);
    ::close(err_pipe[1]);
    ::close(got[1]);

    std::string err;
    pollfd pfd{err_pipe[0], POLLIN, 0};
    while (err.size() < kWaiting.size()) {
        // A generous guard against hanging forever if the notice never comes.
        ASSERT_GT(::poll(&pfd, 1, 60000), 0) << "no waiting notice";
        char buf[256];
        ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        err.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(err, kWaiting);
    pollfd gpfd{got[0], POLLIN, 0};
    EXPECT_EQ(::poll(&gpfd, 1, 0), 0) << "the second process must not hold the lock while the first does";

    ::close(go[1]);  // the holder exits and the system releases its lock
    int status = 0;
    ::waitpid(holder, &status, 0);
    reaper.reaped(holder);
    ASSERT_EQ(::read(got[0], &c, 1), 1) << "the waiter continues once the holder is gone";
    for (ssize_t n; (n = ::read(err_pipe[0], &c, 1)) > 0;) err += c;
    ::waitpid(waiter, &status, 0);
    reaper.reaped(waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(err, kWaiting) << "the notice is written exactly once";
    ::close(got[0]);
    ::close(err_pipe[0]);
    EXPECT_TRUE(lock_is_free(file));
}

// A package script may leave a daemon behind; it must not inherit the lock.
TEST(InstallLock, ChildProgramsDoNotInheritTheLock) {
    TempDir dir;
    ScopedEnv env;
    env.set("ORIKPKG_PREFIX", dir.path().string());
    fs::path pid_file = dir / "daemon.pid";

    auto outcome = run_in_child([&] {
        acquire_install_lock(HeldPrefix());
        // A background process that outlives this one, as a script's daemon would.
        run_process({"sh", "-c", "sleep 300 </dev/null >/dev/null 2>&1 & echo $! > \"$0\"", pid_file.string()});
        return 0;
    });
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    bool free = lock_is_free(dir / ".install.lock");
    pid_t daemon = static_cast<pid_t>(std::stol(read_file(pid_file)));
    ::kill(daemon, SIGKILL);
    EXPECT_TRUE(free) << "the lock must end with the process that took it";
}

TEST(InstallLock, ProblemsBesidesTheDirectoriesOnlyWarn) {
    TempDir dir;
    ScopedEnv env;
    dir.write("file", "x");
    struct Case {
        const char* what;
        fs::path root;
        int exit_code;
        std::string err;
    };
    fs::create_directories(dir / "p" / ".install.lock");  // a directory cannot be opened for writing
    const std::vector<Case> cases = {
        {"prefix cannot be created", dir / "file" / "prefix", 1,
         "making the install prefix: " + (dir / "file" / "prefix").string() + ": Not a directory (os error 20)"},
        {"lock file cannot be opened", dir / "p", 0,
         "warning: could not open the install lock (" + (dir / "p" / ".install.lock").string() +
             "): Is a directory (os error 21). Continuing without it; concurrent installs may interleave.\n"},
    };
    for (const Case& c : cases) {
        env.set("ORIKPKG_PREFIX", c.root.string());
        auto outcome = run_in_child([] {
            try {
                acquire_install_lock(HeldPrefix());
            } catch (const Error& e) {
                std::fputs(e.text().c_str(), stderr);
                return 1;
            }
            return 0;
        });
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
    }
}

// Refused permission, the warning says whose the place that refused is and
// what to do: the prefix (one `sudo` made, say), where no lock file can be
// made or put in place of the one there.
TEST(InstallLock, ARefusedLockSaysWhoseItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    struct Case {
        const char* what;
        bool lock_there;
        std::string refused;
    };
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path prefix = dir / "p", lock = prefix / ".install.lock";
    const std::vector<Case> cases = {
        {"root's lock file", true, prefix.string()},
        {"no lock file in root's prefix", false, prefix.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix);
        fs::create_directories(prefix / ".cache");
        if (c.lock_there) dir.write("p/.install.lock", "");
        ScopedEnv env;
        env.set("ORIKPKG_PREFIX", prefix.string());
        test::ChildOutcome outcome = test::run_as_other_user([] {
            acquire_install_lock(HeldPrefix());
            return true;
        });
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.err, fmt::format("warning: could not open the install lock ({}): Permission denied (os error "
                                           "13). Continuing without it; concurrent installs may interleave. {} "
                                           "belongs to root: make it yours, or run this as root.\n",
                                           lock.string(), c.refused));
    }
}

// The lock file is opened through no link: another user's link at its name
// makes nothing elsewhere. And only those who may write it may open it at
// all, since a read-only descriptor is enough to hold the lock; but the bits
// of a file that has another name too (a hard link laid at the lock's name,
// where the system lets anyone link another's file) are that file's, and
// stay.
TEST(InstallLock, NoLinkIsFollowedAndOnlyWritersMayOpenIt) {
    struct Case {
        const char* what;
        mode_t umask;
        std::optional<unsigned> existing;  // the bits of a lock file already there
        unsigned mode;
        bool other_name = false;  // the file there is also named "elsewhere"
    };
    const std::vector<Case> cases = {
        {"made under 022", 022, std::nullopt, 0600},
        {"made under 002", 002, std::nullopt, 0660},
        {"made under 000", 0, std::nullopt, 0666},
        {"one there readable by all", 022, 0644, 0600},
        {"a file of another name linked there", 022, 0644, 0644, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ScopedEnv env;
        env.set("ORIKPKG_PREFIX", dir.path().string());
        if (c.existing) {
            dir.write(".install.lock", "");
            fs::permissions(dir / ".install.lock", static_cast<fs::perms>(*c.existing));
        }
        if (c.other_name) fs::create_hard_link(dir / ".install.lock", dir / "elsewhere");
        auto outcome = run_in_child([&] {
            ::umask(c.umask);
            acquire_install_lock(HeldPrefix());
            return lock_is_free(dir / ".install.lock") ? 1 : 0;
        });
        EXPECT_EQ(outcome.exit_code, 0) << c.what << ": " << outcome.err;
        EXPECT_EQ(static_cast<unsigned>(fs::status(dir / ".install.lock").permissions()), c.mode) << c.what;
    }

    TempDir dir;
    ScopedEnv env;
    env.set("ORIKPKG_PREFIX", dir.path().string());
    fs::create_symlink(dir / "elsewhere", dir / ".install.lock");
    auto outcome = run_in_child([] {
        acquire_install_lock(HeldPrefix());
        return 0;
    });
    EXPECT_EQ(outcome.err, "warning: could not open the install lock (" + (dir / ".install.lock").string() +
                               "): Too many levels of symbolic links (os error 40). Continuing without it; concurrent "
                               "installs may interleave.\n");
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(InstallLock, FailedOpenIsRetriedByALaterCall) {
    TempDir dir;
    ScopedEnv env;
    env.set("ORIKPKG_PREFIX", dir.path().string());
    fs::create_directories(dir / ".install.lock");
    auto outcome = run_in_child([&] {
        HeldPrefix prefix;
        acquire_install_lock(prefix);           // warns, holds nothing
        fs::remove(dir / ".install.lock");
        acquire_install_lock(prefix);           // tries again and takes it
        return lock_is_free(dir / ".install.lock") ? 1 : 0;
    });
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_NE(outcome.err.find("could not open the install lock"), std::string::npos);
}

}  // namespace
}  // namespace orik::core::state
