// Running a program: what it is given (streams, a working directory and a
// file held open, its environment) and how its end is told, both for a
// child spawned and for one that ends with its parent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Each test runs the child both ways: spawned, and started to end with its
// parent.
TEST(Process, ExitStatusTexts) {
    struct Case { const char* script; std::string text; };
    for (bool ends_with_parent : {false, true}) {
        ProcessOptions opts;
        opts.ends_with_parent = ends_with_parent;
        for (const Case& c : std::vector<Case>{{"exit 3", "exit status: 3"},
                                               {"kill -KILL $$", "signal: 9 (SIGKILL)"},
                                               {"kill -TERM $$", "signal: 15 (SIGTERM)"}}) {
            auto r = run_process({"sh", "-c", c.script}, opts);
            EXPECT_EQ(exit_status_text(r), c.text) << c.script << (ends_with_parent ? " ending with its parent" : "");
        }
    }
}

TEST(Process, CapturesBothStreamsAndReportsMissingProgram) {
    test::TempDir dir;
    for (bool ends_with_parent : {false, true}) {
        SCOPED_TRACE(ends_with_parent ? "ending with its parent" : "spawned");
        ProcessOptions opts;
        opts.ends_with_parent = ends_with_parent;
        opts.capture_stdout = opts.capture_stderr = true;
        opts.null_stdin = true;
        opts.cwd = dir.path();
        opts.env = {{"ORIK_T", "v"}};
        opts.unset_env = {"HOME"};
        auto r = run_process({"sh", "-c", "echo out$ORIK_T${HOME}; pwd; cat; echo err >&2"}, opts);
        EXPECT_TRUE(r.success());
        EXPECT_EQ(r.out, "outv\n" + dir.path().string() + "\n");
        EXPECT_EQ(r.err, "err\n");
        EXPECT_THROW(run_process({"/nonexistent/program"}, opts), Error);
        EXPECT_THROW(run_process({"orik-no-such-program"}, opts), Error);
        opts.cwd = dir.path() / "missing";
        EXPECT_THROW(run_process({"sh", "-c", "true"}, opts), Error);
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
    for (bool ends_with_parent : {false, true}) {
        SCOPED_TRACE(ends_with_parent ? "ending with its parent" : "spawned");
        ProcessOptions opts;
        opts.ends_with_parent = ends_with_parent;
        opts.capture_stdout = true;
        opts.cwd_fd = work.get();
        opts.pass_fd = held.get();
        const std::string copy = ends_with_parent ? "ending" : "spawned";
        auto r = run_process({"sh", "-c", fmt::format("cat /proc/self/fd/{} > {} && cat {}", held.get(), copy, copy)},
                             opts);
        EXPECT_TRUE(r.success()) << exit_status_text(r);
        EXPECT_EQ(r.out, "held bytes");
        EXPECT_EQ(test::slurp(dir / "moved" / copy), "held bytes");
    }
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
            SCOPED_TRACE(fmt::format("{}, pass_fd {}", ends_with_parent ? "ending with its parent" : "spawned", pass_fd));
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

// A program found on PATH once is not taken for granted: another PATH finds
// its own program, and one removed since is looked for again.
TEST(Process, BareNamesFollowPathChanges) {
    test::TempDir dir;
    for (const char* side : {"one", "two"}) {
        auto script = dir.write(std::string(side) + "/orik-probe", std::string("#!/bin/sh\necho ") + side + "\n");
        ::chmod(script.c_str(), 0755);
    }
    for (bool ends_with_parent : {false, true}) {
        SCOPED_TRACE(ends_with_parent ? "ending with its parent" : "spawned");
        ProcessOptions opts;
        opts.capture_stdout = true;
        opts.ends_with_parent = ends_with_parent;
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
    }
}

// A child asked to end with its parent is gone once the process that
// started it is killed mid-run; a spawned one, asked nothing, lives on.
TEST(Process, AChildEndingWithItsParentGoesWhenItIsKilled) {
    test::TempDir dir;
    for (bool ends_with_parent : {false, true}) {
        SCOPED_TRACE(ends_with_parent ? "ending with its parent" : "spawned");
        const std::string pid_file = (dir / (ends_with_parent ? "ending.pid" : "spawned.pid")).string();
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
