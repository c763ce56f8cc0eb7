// Issue and pull-request texts with uploaded images and files: where the
// uploads go, in which order, and what the text becomes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Runs the command line against a fake registry and checks which requests it makes, in what order,
// and what text it finally posts. Set-up puts an image and a log file in the home directory and
// makes that the working directory, so arguments can name them bare. The numbered upload answers
// share one counter, so the number in an address tells which upload came first and the final body
// shows where it ended up.
class ThreadUploads : public RegistryTest {
protected:
    int uploads = 0;
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(env.home());
        std::ofstream(env.home() / "shot.png", std::ios::binary) << "\x89PNG";
        std::ofstream(env.home() / "run.log") << "log\n";
        serve_uploads("/api/pages/acme/notes/attachments");
    }
    // Each upload is answered with a numbered address.
    void serve_uploads(const std::string& path) {
        // The handler keeps a pointer to the fixture and raises its counter before answering, so
        // the first upload gets /att/1.
        registry.on("POST", path, [this](const RecordedRequest&) {
            return Reply::json(201, {{"url", "/att/" + std::to_string(++uploads)}});
        });
    }
    // An issue and a pull request of acme/notes, and a second page to upload to.
    void serve_threads() {
        serve_uploads("/api/pages/other/page/attachments");
        registry.on("GET", "/api/pages/acme/notes/issues/4", Reply::json(200, {{"id", "g-7"}}));
        // This view carries both the page to upload to and the current text; the edit case builds
        // on the body "old".
        registry.on("GET", "/api/discussions/g-7",
                    Reply::json(200, {{"discussion", {{"body", "old"}}}, {"page", {{"owner", "acme"}, {"slug", "notes"}}}}));
        registry.on("GET", "/api/prs/p1", Reply::json(200, {{"page", {{"owner", "acme"}, {"slug", "notes"}}}}));
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : registry.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
};

TEST_F(ThreadUploads, CreateUploadsImagesThenFilesAndSkipsTheAdvert) {
    registry.on("POST", "/api/pages/acme/notes/discussions", Reply::json(201, {{"number", 1}}));
    RunResult r = env.run({"issue", "create", "acme/notes", "--title", "t", "--file", "run.log", "--image", "shot.png",
                           "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so an added key such as hints would fail the test.
    EXPECT_EQ(r.out_json(), (Json{{"status", "ok"}, {"data", {{"number", 1}}}}));
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/pages/acme/notes/attachments",
                                                   "POST /api/pages/acme/notes/attachments",
                                                   "POST /api/pages/acme/notes/discussions"}));
    // The log file comes first on the command line, yet the image holds /att/1. With no text given
    // the body is just the links, parted by a blank line; the image's alt text drops the extension
    // and the file's link keeps it.
    EXPECT_EQ(registry.requests()[2].body, R"j({"title":"t","body":"![shot](/att/1)\n\n[run.log](/att/2)"})j");
}

TEST_F(ThreadUploads, AFailedUploadCreatesNothing) {
    const Json refused = {{"error", "too big"}, {"code", "PAYLOAD_TOO_LARGE"}};
    // Set-up already serves this path with 201, so this later registration has to win for the
    // upload to fail.
    registry.on("POST", "/api/pages/acme/notes/attachments", Reply::json(413, refused));
    RunResult r = env.run({"issue", "create", "acme/notes", "--title", "t", "--image", "shot.png", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(registry.requests_to("POST", "/api/pages/acme/notes/discussions").empty());
}

TEST_F(ThreadUploads, ThreadsFindTheirPageFromTheViewUnlessGivenOne) {
    serve_threads();
    registry.on("POST", "/api/discussions/g-7/replies", Reply::json(201, {{"ok", true}}));
    registry.on("PATCH", "/api/discussions/g-7", Reply::json(200, {{"ok", true}}));
    registry.on("POST", "/api/prs/p1/comments", Reply::json(201, {{"ok", true}}));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> targets;
        std::string body;
    };
    // Without --page the page is read from the thread's view before the upload. With it that read
    // falls away: a pull request then needs no GET, while an issue still needs one to turn number
    // 4 into g-7. Blank text is dropped, so " " with run.log sends only the link. The edit appends
    // its link to the text it found.
    const std::vector<Case> cases = {
        {{"issue", "comment", "acme/notes#4", "-b", "see", "--image", "shot.png"},
         {"GET /api/pages/acme/notes/issues/4", "GET /api/discussions/g-7", "POST /api/pages/acme/notes/attachments",
          "POST /api/discussions/g-7/replies"},
         R"j({"body":"see\n\n![shot](/att/1)"})j"},
        {{"issue", "comment", "acme/notes#4", "-b", " ", "--file", "run.log", "--page", "other/page"},
         {"GET /api/pages/acme/notes/issues/4", "POST /api/pages/other/page/attachments",
          "POST /api/discussions/g-7/replies"},
         R"j({"body":"[run.log](/att/1)"})j"},
        {{"issue", "edit", "acme/notes#4", "--image", "shot.png"},
         {"GET /api/pages/acme/notes/issues/4", "GET /api/discussions/g-7", "GET /api/discussions/g-7",
          "POST /api/pages/acme/notes/attachments", "PATCH /api/discussions/g-7"},
         R"j({"body":"old\n\n![shot](/att/1)"})j"},
        {{"pr", "comment", "p1", "-b", "lgtm", "--file", "run.log"},
         {"GET /api/prs/p1", "POST /api/pages/acme/notes/attachments", "POST /api/prs/p1/comments"},
         R"j({"body":"lgtm\n\n[run.log](/att/1)"})j"},
        {{"pr", "comment", "p1", "-b", "  ", "--image", "shot.png", "--page", "other/page"},
         {"POST /api/pages/other/page/attachments", "POST /api/prs/p1/comments"}, R"j({"body":"![shot](/att/1)"})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        registry.clear_requests();
        // Each case uploads once and expects /att/1, so the counter has to start over along with
        // the recorded requests.
        uploads = 0;
        RunResult r = env.run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(targets(), c.targets);
        EXPECT_EQ(registry.requests().back().body, c.body);
    }
}

}  // namespace
}  // namespace orik::test
