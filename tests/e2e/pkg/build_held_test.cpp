// pkg build --run where the temporary directory is shared: names laid there
// in advance, and another user renaming the work directory between two
// recipe steps. The build runs where it started, and nowhere else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "access/open_below.hpp"
#include "client/ravu_client.hpp"
#include "commands/pkg/build/build.hpp"
#include "core/build_artifact.hpp"
#include "e2e/pkg/build_fixture.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/written_file.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A directory others may pass through, holding `tmp` with the bits `mode`.
struct SharedTmp {
    TempDir top;
    fs::path tmp = top / "tmp";
    explicit SharedTmp(fs::perms mode) {
        fs::permissions(top.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        fs::create_directory(tmp);
        fs::permissions(tmp, mode);
    }
};

// The name a build's work directory once had: the program, the process id
// and the version, which anyone could lay in advance. Neither a link nor a
// directory laid at it for the run's process id (and the next) stops the
// build or is touched by it, whoever laid them: as root, root lays them in
// a sticky directory and the build runs as the other user, who can remove
// none of them. The build runs in a child, so that its process id is known
// before it starts.
TEST_F(PkgBuild, NamesLaidForItsProcessIdNeitherStopNorSteerIt) {
    serve_source_and_vouch();
    const Json plan = runnable_plan();
    const std::string base = registry.url();
    const bool as_other_user = ::geteuid() == 0;
    SharedTmp shared(fs::perms::all | fs::perms::sticky_bit);
    const fs::path elsewhere = shared.top / "elsewhere";
    shared.top.write("elsewhere/keep", "keep");
    const std::string tmp_text = shared.tmp.string();

    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(go[1]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(3);
        if (as_other_user && !become_other_user()) ::_exit(2);
        ::setenv("TMPDIR", tmp_text.c_str(), 1);
        try {
            RavuClient client(base, std::nullopt, false);
            HeldDir temp = hold_temp_dir();
            commands::pkg::build::execute_and_vouch(client, plan, "1.0.0", temp);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(go[0]);
    auto laid = [&](pid_t id) { return shared.tmp / ("orik-wiki-build-" + std::to_string(id) + "-1.0.0"); };
    fs::create_directory_symlink(elsewhere, laid(pid));
    fs::create_directories(laid(pid + 1) / "src" / "stale");
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(fs::is_symlink(laid(pid)));
    EXPECT_TRUE(fs::exists(laid(pid + 1) / "src" / "stale"));
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"keep"});
}

// Between two recipe steps the other user renames the work directory aside
// and lays a directory of theirs at its name, with a build.sh of their own:
// the next step still runs in the source the run unpacked, and the output
// digested and vouched for is the one that step made.
TEST_F(PkgBuild, AWorkDirectorySwappedBetweenStepsIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    SharedTmp shared(fs::perms::all);
    env.set("TMPDIR", shared.tmp.string());
    const fs::path go = shared.top / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    env.set("GO", go.string());
    const fs::path pwned = shared.top / "pwned";
    serve_source_and_vouch(Reply::json(200, {{"promoted", true}}),
                           {{"tool-1.0/build.sh", "mkdir -p dist && echo built > dist/out.txt\n"}});
    Json plan = runnable_plan();
    plan["recipe"] = {"exec 3<>\"$GO\"; printf 'step one: waiting\\n' >&2; read go <&3", "cd tool-1.0 && sh build.sh"};
    serve_plan(plan);

    RunningCli run = env.start({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
    ASSERT_TRUE(run.wait_for_err("step one: waiting\n"));
    const std::vector<std::string> work = names_in(shared.tmp);
    ASSERT_EQ(work.size(), 1u);
    ChildOutcome swapped = run_as_other_user([&] {
        fs::rename(shared.tmp / work[0], shared.tmp / "moved");
        fs::create_directories(shared.tmp / work[0] / "src" / "tool-1.0" / "dist");
        std::ofstream(shared.tmp / work[0] / "src" / "tool-1.0" / "build.sh")
            << "touch '" << pwned.string() << "'\necho theirs > dist/out.txt\n";
        return true;
    });
    ASSERT_EQ(swapped.exit_code, 0) << swapped.err;
    int to_step = ::open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(to_step, 0);
    EXPECT_EQ(::write(to_step, "go\n", 3), 3);
    ::close(to_step);
    std::optional<RunResult> r = run.wait_within(60s);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 0) << r->err;
    EXPECT_FALSE(fs::exists(pwned)) << "their build.sh ran";
    const fs::path built = shared.tmp / "moved" / "src" / "tool-1.0" / "dist";
    EXPECT_EQ(slurp(built / "out.txt"), "built\n");
    EXPECT_EQ(r->out_json()["data"]["vouched"]["sha256"], core::build_artifact::canonical_digest(built).sha256);
}

// An absolute output lies outside the run's private directory, where the
// recipe put it: it is vouched for only where no other user could have put
// something in its place, and a refusal names what they could change.
TEST_F(PkgBuild, AnAbsoluteOutputIsVouchedForOnlyWhereNoOtherUserCouldChangeIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    SharedTmp shared(fs::perms::all | fs::perms::sticky_bit);
    const fs::path pub = fs::canonical(shared.tmp);
    ChildOutcome laid = run_as_other_user([&] {
        fs::create_directory(pub / "theirs");
        fs::permissions(pub / "theirs", fs::perms::all);
        write_file_atomic(pub / "app", "theirs\n");
        fs::permissions(pub / "app", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
        return true;
    });
    ASSERT_EQ(laid.exit_code, 0) << laid.err;
    fs::create_directory(pub / "open");
    fs::permissions(pub / "open", fs::perms::all);
    fs::create_directory(pub / "mine");
    serve_source_and_vouch();
    const std::string owner = user_name(OTHER_USER);
    struct Case {
        const char* what;
        fs::path output;
        fs::path written;     // what the recipe writes; nothing when empty
        std::string refused;  // why, after the output's path; empty: vouched for
        std::string bits = {};  // given to what the recipe writes, when set
    };
    const std::vector<Case> cases = {
        {"in a directory of theirs", pub / "theirs/app", pub / "theirs/app",
         (pub / "theirs").string() + " belongs to " + owner},
        {"a file they laid in a sticky directory", pub / "app", {}, (pub / "app").string() + " belongs to " + owner},
        {"a directory of the user's that others may write in", pub / "open", pub / "open/f",
         (pub / "open").string() + " may be written by other users (mode 0777)"},
        {"a file of the user's that others may write", pub / "mine/open-app", pub / "mine/open-app",
         (pub / "mine/open-app").string() + " may be written by other users (mode 0666)", "666"},
        {"in a directory of the user's own", pub / "mine/app", pub / "mine/app", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json plan = runnable_plan();
        std::string recipe = c.written.empty() ? std::string("true") : "echo built > '" + c.written.string() + "'";
        if (!c.bits.empty()) recipe += " && chmod " + c.bits + " '" + c.written.string() + "'";
        plan["recipe"] = {recipe};
        plan["output"] = c.output.string();
        serve_plan(plan);
        registry.clear_requests();
        RunResult r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
        if (c.refused.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out_json()["data"]["vouched"]["sha256"],
                      core::build_artifact::canonical_digest(c.output).sha256);
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(envelope_after_progress(r.err)["data"]["error"],
                  "not vouching for the build output '" + c.output.string() + "': " + c.refused +
                      ", so another user could have put it there; write the output to a place only you can change, "
                      "or below the build directory");
        EXPECT_TRUE(registry.requests_to("POST", "/api/packages/team/tool/1.0.0/vouch-build").empty());
    }
}

}  // namespace
}  // namespace orik::test
