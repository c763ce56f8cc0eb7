// The verbs that send a file named on the command line, run in a directory
// another user may write in: a link they laid at the name is never gone
// through, so a file only the user may read is never sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/child_process.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

TEST(SentFilesOtherUser, NoLinkOfAnotherUserIsReadToBeSent) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    FakeRegistry registry;
    CliEnv env;
    env.use_registry(registry.url());
    env.set("ORIK_RAVU_TOKEN", "tok-sent-files");
    registry.on("POST", "/api/pages/o/p/hero", Reply::json(200, Json::object()));
    TempDir victim, shared;
    const std::string secret_text = "root only secret\n";
    fs::path secret = victim.write("secret.png", secret_text);
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(shared.path(), fs::perms::all);
    env.set_cwd(shared.path());
    ASSERT_EQ(link_as_other_user(secret, shared / "x.png").exit_code, 0);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string error;  // the refusal, when there is one
    };
    const std::vector<Case> cases = {
        {"page attach", {"page", "attach", "o/p", "x.png"}, 1, "reading attachment x.png: Permission denied (os error 13)"},
        {"release upload", {"release", "upload", "acme/tool", "1.0", "x.png"}, 1,
         "no files uploaded (none of the given paths were files)"},
        // Not found as a local file, the name is passed on as a repository path.
        {"page hero --screenshot", {"page", "hero", "o/p", "--headline", "H", "--screenshot", "x.png"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry.clear_requests();
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (!c.error.empty()) {
            // release upload names what it passes over before its envelope.
            std::size_t envelope = r.err.find('{');
            ASSERT_NE(envelope, std::string::npos) << r.err;
            EXPECT_EQ(Json::parse(r.err.substr(envelope))["data"]["error"], c.error) << r.err;
        }
        for (const RecordedRequest& request : registry.requests())
            EXPECT_EQ(request.body.find("root only secret"), std::string::npos) << request.target;
    }
    EXPECT_EQ(read_file(secret), secret_text);
    expect_every_route_requested(registry);
}

}  // namespace
}  // namespace orik::test
