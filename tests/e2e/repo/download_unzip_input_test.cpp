// repo download --extract: what unzip does is decided by the arguments it is
// given, not by options in the user's environment, and it never waits on a
// standard input nobody answers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>

#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RepoUnzipInput : public RegistryTest {
protected:
    TempDir work;
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
    }
    void serve(const std::string& archive) {
        registry.on("GET", "/api/pages/team/site/archive", Reply::text(200, archive, "application/zip"));
    }
};

// "-:" has unzip write an entry's "../" where it leads; from the private
// directory in x/a, three levels up is the working directory.
TEST_F(RepoUnzipInput, OptionsInTheEnvironmentChangeNothing) {
    serve(zip_archive({{"README.md", "# site\n"}, {"../../../outside/env.txt", "escaped"}}));
    const std::vector<std::string> args{"repo", "download", "team/site", "--extract", "x/a", "--json"};
    RunResult plain = env.run(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<std::string> extracted = names_in(work.path() / "x/a");
    EXPECT_EQ(extracted, (std::vector<std::string>{"README.md", "outside"}));
    for (const char* name : {"UNZIP", "UNZIPOPT"}) {
        SCOPED_TRACE(name);
        for (const char* dir : {"x", "outside"}) fs::remove_all(work.path() / dir);
        env.set(name, "-:");
        RunResult r = env.run(args);
        env.unset(name);
        EXPECT_EQ(r.status, plain.status);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
        EXPECT_FALSE(fs::exists(work.path() / "outside"));
        EXPECT_EQ(names_in(work.path() / "x/a"), extracted);
    }
}

// A name the archive holds twice makes unzip ask whether to replace it.
class RepoUnzipQuestion : public RepoUnzipInput {
protected:
    const std::string archive = zip_archive({{"README.md", "one"}, {"README.md", "two"}, {"b.md", "b"}});
    const std::vector<std::string> args{"repo", "download", "team/site", "--extract", "x", "--json"};
    void SetUp() override {
        RepoUnzipInput::SetUp();
        serve(archive);
    }
};

// On a pipe nobody writes to (an agent's shell, a CI runner) the question
// would wait for ever: it is answered "none", so nothing is extracted.
TEST_F(RepoUnzipQuestion, APipeNobodyWritesToIsNeverWaitedOn) {
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    RunningCli run = env.start(args, in[0]);
    ::close(in[0]);
    std::optional<RunResult> r = run.wait_within(60s);
    ::close(in[1]);  // lets a run that waits on it go on
    ASSERT_TRUE(r) << "the run waited on its standard input";
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->out_json()["hints"][0]["code"], "UNZIP_UNAVAILABLE") << r->out;
    EXPECT_TRUE(fs::is_empty(work.path() / "x"));
    EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
}

// At a terminal a person can answer, and the answer counts.
TEST_F(RepoUnzipQuestion, AtATerminalThePersonAnswers) {
    int terminal = -1, side = -1;
    if (::openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
    ASSERT_EQ(::write(terminal, "y\n", 2), 2);
    RunningCli run = env.start(args, side);
    ::close(side);
    std::optional<RunResult> r = run.wait_within(60s);
    ::close(terminal);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->out_json()["data"]["extracted_to"], "x") << r->out;
    EXPECT_EQ(read_file(work.path() / "x/README.md"), "two");
    EXPECT_EQ(read_file(work.path() / "x/b.md"), "b");
}

}  // namespace
}  // namespace orik::test
