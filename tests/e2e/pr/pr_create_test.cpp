// `pr create`: local text files become the proposal; any file that cannot be
// read as text stops the command before anything is sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Runs `pr create` against a fake registry and checks the exact body sent, or that nothing was
// sent. SetUp makes the home directory the working directory and puts two text files below it, so
// tests pass relative paths. A test that expects a request registers the answer first, then calls
// create, which puts its own options after a fixed prefix, and last reads the result and the
// recorded requests.
class PrCreate : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(env.home());
        fs::create_directories(env.home() / "docs");
        write("docs/a.md", "# A\n");
        // C3 A9 is é in UTF-8. With the CRLF ending it lets the body checks show that text is sent
        // without newline conversion.
        write("b.md", "b \xC3\xA9\r\n");
    }
    void accept_create() { registry.on("POST", "/api/pages/acme/notes/prs", Reply::json(201, {{"id", "p-1"}})); }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(env.home() / name, std::ios::binary) << bytes;
    }
    RunResult create(std::vector<std::string> extra) {
        std::vector<std::string> args = {"pr", "create", "acme/notes", "--title", "Fix docs", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return env.run(args);
    }
};

TEST_F(PrCreate, SendsEveryFileInOrderUnderItsNormalisedPath) {
    accept_create();
    // A backslash is an ordinary byte of a file name here, so this makes a second file directly in
    // the home directory, apart from docs/a.md.
    write("docs\\a.md", "# A, written elsewhere\n");
    // Repeated --files add up in the order given. The last one is read under its real name,
    // `docs\a.md`, but sent as docs/a.md, so two entries share one path with different content and
    // neither is dropped.
    RunResult r = create({"--files", "./docs/a.md", "b.md", "--files", "././docs\\a.md", "-b", "why", "--draft"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json(), (Json{{"status", "ok"}, {"data", {{"id", "p-1"}}}}));
    auto requests = registry.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The comparison is on the raw text, so the order of the keys counts as well.
    EXPECT_EQ(requests[0].body,
              R"({"title":"Fix docs","files":[{"path":"docs/a.md","content":"# A\n"},)"
              R"({"path":"b.md","content":"b é\r\n"},{"path":"docs/a.md","content":"# A, written elsewhere\n"}],)"
              R"("body":"why","draft":true})");
}

TEST_F(PrCreate, WithoutBodyOrDraftOnlyTitleAndFilesGo) {
    accept_create();
    ASSERT_EQ(create({"--files", "b.md"}).status, 0);
    EXPECT_EQ(registry.requests().at(0).body, R"({"title":"Fix docs","files":[{"path":"b.md","content":"b é\r\n"}]})");
}

TEST_F(PrCreate, FilesThatAreNotReadableTextSendNothing) {
    // E9 opens a three-byte sequence in UTF-8, and the newline after it cannot continue one.
    write("latin1.md", "caf\xE9\n");
    // Opening a pipe that has no writer blocks, so a command that opened the path before looking
    // at its type would hang here.
    ASSERT_EQ(::mkfifo((env.home() / "pipe").c_str(), 0600), 0);
    fs::create_symlink(env.home() / "docs", env.home() / "link-to-dir");
    fs::create_symlink(env.home() / "nowhere", env.home() / "dangling");
    struct Case {
        const char* path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing.md", "file not found: missing.md"},
        {"docs", "file not found: docs"},
        {"pipe", "file not found: pipe"},
        {"link-to-dir", "file not found: link-to-dir"},
        {"dangling", "file not found: dangling"},
        {"latin1.md", "latin1.md is not UTF-8 text; PRs carry text file contents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The readable b.md comes first, so each case also shows that a good file is not sent
        // ahead of a bad one.
        RunResult r = create({"--files", "b.md", c.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_json()["data"]["error"], c.error) << r.err;
    }
    // Requests are not cleared between cases, so this one check covers the whole loop.
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(PrCreate, AnUnreadableFileIsNotCalledAnEncodingProblem) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    write("secret.md", "text\n");
    fs::permissions(env.home() / "secret.md", fs::perms::none);
    RunResult r = create({"--files", "secret.md"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "cannot read secret.md: Permission denied (os error 13)");
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(PrCreate, ARefusalPrintsTheErrorEnvelope) {
    const Json refused = {{"error", "not allowed"}, {"code", "FORBIDDEN"}};
    registry.on("POST", "/api/pages/acme/notes/prs", Reply::json(403, refused));
    expect_refused(create({"--files", "b.md"}), 403, refused);
}

}  // namespace
}  // namespace orik::test
