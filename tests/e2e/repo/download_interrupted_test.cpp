// repo download --extract interrupted while unzip writes into its private
// directory: Ctrl-C, a kill or a closed terminal removes that directory
// before the program ends, unzip never outlives the program, and a directory
// that a run killed outright left is removed by the next extraction into the
// same place.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/child_process.hpp"
#include "support/live_run.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* UNZIP_WAITING = "unzip stub: waiting\n";

class RepoExtractInterrupted : public RegistryTest {
protected:
    TempDir work;
    TempDir bin;
    const std::string archive = zip_archive({{"README.md", "# site\n"}});
    const std::vector<std::string> args{"repo", "download", "team/site", "--extract", "x", "--json"};
    const std::string path = std::getenv("PATH");
    std::vector<int> stubs;  // each started stub, killed at the end if a test left it running

    // An unzip that writes into its directory, a link leading out last, as
    // the real one may, then waits.
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
        fs::create_directories(work.path() / "outside");
        work.write("outside/keep.txt", "kept");
        fs::path stub = bin.write("unzip", std::string("#!/bin/sh\n"
                                                       "mkdir -p \"$4/sub\" && echo x > \"$4/sub/f\" &&\n"
                                                       "ln -s ../../outside \"$4/zz-link\" || exit 3\n"
                                                       "echo $$ > \"$STUB_PID_FILE\"\n"
                                                       "printf '") +
                                               UNZIP_WAITING + "' >&2\nexec sleep 120\n");
        fs::permissions(stub, fs::perms::owner_all);
        env.set("PATH", bin.path().string() + ":" + path);
        env.set("STUB_PID_FILE", (bin / "pid").string());
        registry.on("GET", "/api/pages/team/site/archive", Reply::text(200, archive, "application/zip"));
    }
    void TearDown() override {
        for (int pid : stubs)
            if (!process_gone(pid)) ::kill(pid, SIGKILL);
        RegistryTest::TearDown();
    }

    // Starts a run and returns it once the stub waits, with the stub's id.
    std::pair<RunningCli, int> start_until_unzip_waits() {
        RunningCli run = env.start(args);
        EXPECT_TRUE(run.wait_for_err(UNZIP_WAITING));
        int stub = std::stoi(read_file(bin / "pid"));
        stubs.push_back(stub);
        return {std::move(run), stub};
    }
    std::vector<std::string> in_target() const { return names_in(work.path() / "x"); }
};

TEST_F(RepoExtractInterrupted, ASignalRemovesThePrivateDirectoryAndEndsTheRunByIt) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        auto [run, stub] = start_until_unzip_waits();
        ASSERT_EQ(in_target().size(), 1u);
        run.kill(sig);
        std::optional<RunResult> r = run.wait_within(60s);
        ASSERT_TRUE(r) << "the run, or unzip holding its output, went on";
        EXPECT_EQ(r->status, 128 + sig) << r->err;
        EXPECT_EQ(r->out, "");
        EXPECT_TRUE(process_gone(stub));
        EXPECT_EQ(in_target(), std::vector<std::string>{});
        EXPECT_EQ(names_in(work.path() / "outside"), std::vector<std::string>{"keep.txt"});
    }
}

TEST_F(RepoExtractInterrupted, AKilledRunsDirectoryGoesWithTheNextExtraction) {
    auto [run, stub] = start_until_unzip_waits();
    run.kill(SIGKILL);
    std::optional<RunResult> r = run.wait_within(60s);
    ASSERT_TRUE(r) << "unzip went on after the run was killed, holding its output";
    EXPECT_EQ(r->status, 128 + SIGKILL);
    for (auto until = std::chrono::steady_clock::now() + 60s; !process_gone(stub);) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "unzip went on after the run was killed";
        std::this_thread::sleep_for(10ms);
    }
    const std::vector<std::string> left = in_target();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(fs::is_symlink(work.path() / "x" / left[0] / "zz-link"));

    // A live run's directory (one it holds) stays, and so does every name
    // not of that form.
    const std::string ended = std::to_string(ended_process_id());
    const std::string live = ".orik-wiki-unzip-" + ended + "-0123456789abcdef";
    const std::vector<std::string> kept_dirs = {live,
                                                ".orik-wiki-unzip-" + ended + "-0123456789abcde",
                                                ".orik-wiki-unzip-" + ended + "-0123456789ABCDEF",
                                                ".orik-wiki-unzip-" + ended + "-0123456789abcdef0",
                                                ".orik-wiki-unzip-x" + ended + "-0123456789abcdef",
                                                ".orik-wiki-unzipped-" + ended + "-0123456789abcdef"};
    for (const std::string& name : kept_dirs) work.write("x/" + name + "/f", "theirs");
    UniqueFd held = hold_as_a_live_run(work.path() / "x" / live);
    const std::string link = ".orik-wiki-unzip-" + ended + "-fedcba9876543210";
    fs::create_directory_symlink("../outside", work.path() / "x" / link);

    env.set("PATH", path);
    RunResult next = env.run(args);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out_json()["data"]["extracted_to"], "x") << next.out;
    std::vector<std::string> expected = kept_dirs;
    expected.insert(expected.end(), {link, "README.md"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(in_target(), expected);
    EXPECT_EQ(names_in(work.path() / "outside"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read_file(work.path() / "x" / live / "f"), "theirs");
}

}  // namespace
}  // namespace orik::test
