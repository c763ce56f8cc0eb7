// Running a program: what it is given (streams, a working directory and a
// file held open, its environment, its signals), how its end is told, and
// how a program that cannot be started is named.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/process.hpp"
#include "access/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/fd_listing.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik {
namespace {

TEST(Process, ExitStatusTexts) {
    struct Case { const char* script; std::string text; };
    for (const Case& c : std::vector<Case>{{"exit 3", "exit status: 3"},
                                           {"kill -KILL $$", "signal: 9 (SIGKILL)"},
                                           {"kill -TERM $$", "signal: 15 (SIGTERM)"}}) {
        auto r = run_process({"sh", "-c", c.script});
        EXPECT_EQ(exit_status_text(r), c.text) << c.script;
    }
}

// A program that cannot be started is told as such, with the program and
// the system's reason apart for a caller with words of its own, and by
// default named with the reason: never as a bare system error a caller
// could take for a file of its own.
TEST(Process, AProgramThatCannotStartIsNamedWithTheReason) {
    test::TempDir dir;
    ::chmod(dir.write("bin/not-executable", "#!/bin/sh\n").c_str(), 0644);
    ::chmod(dir.write("bin/no-program", "plain text\n").c_str(), 0755);
    ::chmod(dir.write("bin/no-interpreter", "#!/nonexistent/sh\n").c_str(), 0755);
    dir.write("a-file", "");
    UniqueFd file(::open((dir / "a-file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    test::ScopedEnv env;
    env.set("PATH", (dir / "bin").string() + ":" + (dir / "missing").string());
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int cwd_fd;
        int pass_fd;
        int error;
    };
    const std::vector<Case> cases = {
        {"found nowhere on PATH", {"orik-no-such-program"}, -1, -1, ENOENT},
        {"no file at the path given", {"/nonexistent/program"}, -1, -1, ENOENT},
        {"not executable", {"not-executable"}, -1, -1, EACCES},
        {"no program", {"no-program"}, -1, -1, ENOEXEC},
        {"no interpreter", {"no-interpreter"}, -1, -1, ENOENT},
        {"a working directory that is no directory", {"/bin/sh", "-c", "true"}, file.get(), -1, ENOTDIR},
        {"a standard stream as the descriptor to pass", {"/bin/sh", "-c", "true"}, -1, STDOUT_FILENO, EBADF},
    };
    for (const Case& c : cases)
        for (bool ends_with_parent : {false, true}) {
            SCOPED_TRACE(c.what);
            ProcessOptions options;
            options.cwd_fd = c.cwd_fd;
            options.pass_fd = c.pass_fd;
            options.ends_with_parent = ends_with_parent;
            options.capture_stdout = options.capture_stderr = true;
            try {
                run_process(c.argv, options);
                ADD_FAILURE() << "started";
            } catch (const CannotStart& e) {
                EXPECT_EQ(e.text(), fmt::format("cannot start {}: {}", c.argv[0], os_error(c.error)));
                EXPECT_EQ(e.program(), c.argv[0]);
                EXPECT_EQ(e.reason().text(), os_error(c.error));
                EXPECT_EQ(e.system_errno(), c.error);
            }
        }

    // A user with no process left to start one with: root never meets
    // the limit.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    test::ChildOutcome limited = test::run_in_child([] {
        rlimit one{1, 1};
        if (!test::become_other_user() || ::setrlimit(RLIMIT_NPROC, &one) != 0) return 1;
        try {
            run_process({"true"});
        } catch (const CannotStart& e) {
            std::fprintf(stderr, "%s", e.text().c_str());
            return e.program() == "true" && e.system_errno() == EAGAIN ? 0 : 2;
        }
        return 3;
    });
    EXPECT_EQ(limited.exit_code, 0);
    EXPECT_EQ(limited.err, "cannot start true: " + os_error(EAGAIN));
}

TEST(Process, CapturesTheStreamsInAHeldDirectoryWithTheEnvironmentGiven) {
    test::TempDir dir;
    UniqueFd held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    test::ScopedEnv env;
    env.set("ORIK_KEPT", "kept");
    env.set("ORIK_REPLACED", "old");
    env.set("ORIK_REMOVED", "removed");
    const std::string script =
        "echo \"$ORIK_KEPT $ORIK_REPLACED $ORIK_ADDED ${ORIK_REMOVED-unset}\"; pwd; cat; echo err >&2";
    ProcessOptions opts;
    opts.capture_stdout = opts.capture_stderr = true;
    opts.null_stdin = true;
    opts.cwd_fd = held.get();
    opts.env = {{"ORIK_REPLACED", "new"}, {"ORIK_ADDED", "added"}};
    opts.unset_env = {"ORIK_REMOVED"};
    auto r = run_process({"sh", "-c", script}, opts);
    EXPECT_TRUE(r.success()) << exit_status_text(r);
    EXPECT_EQ(r.out, "kept new added unset\n" + std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(r.err, "err\n");
}

// Output meant for a person goes to standard error as it is written, in its
// order; a child that writes past the limit of a capture loses its pipes
// and ends, and the result says the capture is partial.
TEST(Process, StandardOutputOnStandardErrorAndTheCaptureLimit) {
    ProcessOptions to_err;
    to_err.capture_stderr = true;
    to_err.stdout_to_stderr = true;
    auto r = run_process({"sh", "-c", "echo one; echo two >&2; echo three"}, to_err);
    EXPECT_TRUE(r.success()) << exit_status_text(r);
    EXPECT_EQ(r.err, "one\ntwo\nthree\n");
    EXPECT_EQ(r.out, "");

    struct Case { std::vector<std::string> argv; bool over; };
    const std::vector<Case> cases = {{{"yes"}, true}, {{"head", "-c", "4096", "/dev/zero"}, false}};
    for (const Case& c : cases) {
        ProcessOptions capped;
        capped.capture_stdout = capped.capture_stderr = true;
        capped.max_output = 4096;
        r = run_process(c.argv, capped);
        EXPECT_EQ(r.output_over_limit, c.over) << c.argv[0];
        if (c.over) EXPECT_EQ(exit_status_text(r), "signal: 13 (SIGPIPE)") << c.argv[0];
        else EXPECT_EQ(r.out.size(), 4096u) << c.argv[0];
    }
}

// A child works in the directory held open and reads the file held open,
// whatever has become of their names meanwhile.
TEST(Process, HeldDirectoryAndFileOutliveTheirNames) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "work");
    dir.write("held", "held bytes");
    UniqueFd work(::open((dir / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd held(::open((dir / "held").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(work.get(), 0);
    ASSERT_GE(held.get(), 0);
    std::filesystem::rename(dir / "work", dir / "moved");
    std::filesystem::create_directory(dir / "work");
    std::filesystem::remove(dir / "held");
    ProcessOptions opts;
    opts.capture_stdout = true;
    opts.cwd_fd = work.get();
    opts.pass_fd = held.get();
    auto r = run_process({"sh", "-c", fmt::format("cat /proc/self/fd/{} > copy && cat copy", held.get())}, opts);
    EXPECT_TRUE(r.success()) << exit_status_text(r);
    EXPECT_EQ(r.out, "held bytes");
    EXPECT_EQ(test::slurp(dir / "moved" / "copy"), "held bytes");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
}

// A child starts with the standard streams and the descriptor it is given,
// under its own number, and nothing else this process holds: not a file
// left open on exec, not a socket, below, between or above the numbers it
// keeps.
TEST(Process, AChildGetsTheStandardStreamsAndPassFdAlone) {
    test::TempDir dir;
    const std::string file = dir.write("held", "held bytes").string();
    UniqueFd left_open(::open(file.c_str(), O_RDONLY));
    ASSERT_GE(left_open.get(), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd socket_end(pair[0]), other_end(pair[1]);
    UniqueFd given(::fcntl(left_open.get(), F_DUPFD_CLOEXEC, 40));
    ASSERT_GE(given.get(), 0);
    UniqueFd above_given(::fcntl(left_open.get(), F_DUPFD, given.get() + 10));
    ASSERT_GE(above_given.get(), 0);
    for (bool ends_with_parent : {false, true}) {
        for (int pass_fd : {-1, given.get()}) {
            SCOPED_TRACE(fmt::format("{}, pass_fd {}", ends_with_parent ? "ending with its parent" : "outliving it", pass_fd));
            ProcessOptions opts;
            opts.ends_with_parent = ends_with_parent;
            opts.capture_stdout = true;
            opts.pass_fd = pass_fd;
            auto r = run_process({ORIK_LIST_FDS}, opts);
            ASSERT_TRUE(r.success()) << exit_status_text(r);
            std::vector<int> expected{0, 1, 2};
            if (pass_fd >= 0) expected.push_back(pass_fd);
            EXPECT_EQ(test::listed_fds(r.out), expected) << r.out;
            if (pass_fd >= 0) {
                EXPECT_NE(r.out.find(fmt::format("{} {}\n", pass_fd, file)), std::string::npos) << r.out;
            }
        }
    }
}

// With its own standard streams closed, this process gets the capture pipes
// at their numbers; the child still writes into them.
TEST(Process, CapturesWhereThisProcessHasNoStandardStreams) {
    for (bool ends_with_parent : {false, true}) {
        test::ChildOutcome outcome = test::run_in_child([&] {
            ProcessOptions opts;
            opts.ends_with_parent = ends_with_parent;
            opts.capture_stdout = opts.capture_stderr = true;
            opts.null_stdin = true;
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            auto r = run_process({"sh", "-c", "echo out; echo err >&2"}, opts);
            return r.success() && r.out == "out\n" && r.err == "err\n" ? 0 : 1;
        });
        EXPECT_EQ(outcome.exit_code, 0) << (ends_with_parent ? "ending with its parent" : "outliving it");
    }
}

// The program starts with no signal blocked and SIGPIPE at its default,
// whatever this process has set: a program writing into a closed pipe ends
// instead of writing on.
TEST(Process, AChildStartsWithDefaultSignals) {
    test::ChildOutcome outcome = test::run_in_child([] {
        ::signal(SIGPIPE, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        ProcessOptions opts;
        opts.capture_stdout = true;
        for (bool ends_with_parent : {false, true}) {
            opts.ends_with_parent = ends_with_parent;
            auto r = run_process({"sed", "-n", "s/^SigBlk:\\t//p; s/^SigIgn:\\t//p", "/proc/self/status"}, opts);
            const auto masks = r.out.find('\n');
            const unsigned long long ignored = std::stoull(r.out.substr(masks + 1), nullptr, 16);
            if (std::stoull(r.out.substr(0, masks), nullptr, 16) != 0 || (ignored >> (SIGPIPE - 1) & 1) != 0) {
                std::fputs(r.out.c_str(), stderr);
                return 1;
            }
        }
        return 0;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
}

// A program found on PATH once is not taken for granted: another PATH finds
// its own program, and one removed since is looked for again.
TEST(Process, BareNamesFollowPathChanges) {
    test::TempDir dir;
    for (const char* side : {"one", "two"}) {
        auto script = dir.write(std::string(side) + "/orik-probe", std::string("#!/bin/sh\necho ") + side + "\n");
        ::chmod(script.c_str(), 0755);
    }
    ProcessOptions opts;
    opts.capture_stdout = true;
    auto run_with = [&](const std::string& path) {
        test::ScopedEnv env;
        env.set("PATH", path);
        return run_process({"orik-probe"}, opts).out;
    };
    std::string both = (dir / "one").string() + ":" + (dir / "two").string();
    EXPECT_EQ(run_with((dir / "one").string()), "one\n");
    EXPECT_EQ(run_with((dir / "two").string()), "two\n");
    EXPECT_EQ(run_with(both), "one\n");
    std::filesystem::rename(dir / "one" / "orik-probe", dir / "kept");
    EXPECT_EQ(run_with(both), "two\n");
    std::filesystem::rename(dir / "kept", dir / "one" / "orik-probe");
    EXPECT_EQ(run_with(both), "one\n");
}

// A child asked to end with its parent is gone once the process that
// started it is killed mid-run; one asked nothing lives on.
TEST(Process, AChildEndingWithItsParentGoesWhenItIsKilled) {
    test::TempDir dir;
    for (bool ends_with_parent : {false, true}) {
        SCOPED_TRACE(ends_with_parent ? "ending with its parent" : "outliving it");
        const std::string pid_file = (dir / (ends_with_parent ? "ending.pid" : "outliving.pid")).string();
        std::optional<test::ChildRun> parent;
        parent.emplace([&] {
            ProcessOptions opts;
            opts.ends_with_parent = ends_with_parent;
            const std::string script =
                fmt::format("echo $$ > {0}.tmp && mv {0}.tmp {0} && exec sleep 60 2>/dev/null", pid_file);
            run_process({"sh", "-c", script}, opts);
            return 0;
        });
        while (!std::filesystem::exists(pid_file)) ::usleep(1000);
        const int child = std::stoi(test::slurp(pid_file));
        parent.reset();
        if (!ends_with_parent) {
            EXPECT_FALSE(test::process_gone(child));
            ::kill(child, SIGKILL);
            continue;
        }
        bool gone = false;
        for (int i = 0; i < 5000 && !gone; ++i) {
            gone = test::process_gone(child);
            if (!gone) ::usleep(1000);
        }
        EXPECT_TRUE(gone);
        if (!gone) ::kill(child, SIGKILL);
    }
}

}  // namespace
}  // namespace orik
