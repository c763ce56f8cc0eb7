// Markdown embedding of attachments, in process against the fake registry.
#include <gtest/gtest.h>

#include "client/ravu_client.hpp"
#include "commands/page/attach.hpp"
#include "support/fake_registry.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik::commands::attach {
namespace {

using test::FakeRegistry;
using test::RecordedRequest;
using test::Reply;

// The text of the error `body` fails with.
template <class F>
std::string error_of(F body) {
    try {
        // Only an Error is turned into text; an exception of another type leaves the helper and
        // fails the test.
        body();
    } catch (const Error& e) {
        return e.text();
    }
    // Matches none of the expected messages, so a body that wrongly succeeds shows up as a plain
    // text difference.
    return "<no error>";
}

class Embedding : public ::testing::Test {
protected:
    // Must be declared before `client`: members are initialised in this order, and the client's
    // initialiser asks the registry for its url.
    FakeRegistry registry;
    RavuClient client{registry.url(), std::nullopt, false};
    test::TempDir dir;

    void SetUp() override {
        // The reply's address is built from the uploaded part's file name, so the expected
        // Markdown also proves which name was sent. A request without parts makes at(0) throw.
        registry.on("POST", "/api/pages/o/p/attachments", [](const RecordedRequest& req) {
            return Reply::json(201, {{"url", "/a/" + req.parts.at(0).filename.value_or("")}});
        });
    }
    // Writes a one-byte file, since these tests look at names and order, not content, and returns
    // its full path.
    std::string file(const std::string& name) { return dir.write(name, "x").string(); }
};

TEST_F(Embedding, AppendsPiecesAfterABlankLine) {
    const std::vector<std::string> images = {file("shots/diagram.final.png"), file("b.jpg")};
    // An image's label loses only its last extension, so diagram.final.png is labelled
    // "diagram.final". Text of nothing but spaces counts as absent and leaves no blank line in
    // front.
    EXPECT_EQ(embed_images(client, "o/p", "Steps:", images),
              "Steps:\n\n![diagram.final](/a/diagram.final.png)\n\n![b](/a/b.jpg)");
    EXPECT_EQ(embed_images(client, "o/p", "   ", {file("a.png")}), "![a](/a/a.png)");
    // A file's label keeps the whole name, and the ']' in "x]y.log" goes through unescaped.
    EXPECT_EQ(embed_files(client, "o/p", std::nullopt, {file("report.final.pdf"), file("x]y.log")}),
              "[report.final.pdf](/a/report.final.pdf)\n\n[x]y.log](/a/x]y.log)");
    EXPECT_EQ(embed_files(client, "o/p", "body", {file("run.log")}), "body\n\n[run.log](/a/run.log)");
}

TEST_F(Embedding, WithoutFilesTheTextIsKeptOrDropped) {
    EXPECT_EQ(embed_images(client, "o/p", std::nullopt, {}), "");
    // U+3000, the ideographic space, counts as blank too, so the test for blank text is not
    // limited to ASCII.
    EXPECT_EQ(embed_images(client, "o/p", " \n\t\u3000", {}), "");
    // Text that is not blank comes back with its outer spaces untouched.
    EXPECT_EQ(embed_files(client, "o/p", " kept ", {}), " kept ");
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(Embedding, AnUploadWithoutAddressFails) {
    // The address is missing, is a number, or the answer is no object at all. All three come with
    // status 201, so the status alone does not settle success.
    for (const Json& answer : {Json{{"ok", true}}, Json{{"url", 5}}, Json::array()}) {
        // Takes the place of the handler set in SetUp, and of the one from the previous round.
        registry.on("POST", "/api/pages/o/p/attachments", Reply::json(201, answer));
        EXPECT_EQ(error_of([&] { embed_images(client, "o/p", "t", {file("a.png")}); }),
                  "attachment upload succeeded but returned no url")
            << answer.dump();
    }
}

TEST_F(Embedding, TheFirstFailureStopsTheRest) {
    const std::string missing = dir.path().string() + "/missing.png";
    EXPECT_EQ(error_of([&] { embed_images(client, "o/p", std::nullopt, {file("a.png"), missing, file("c.png")}); }),
              "reading attachment " + missing + ": No such file or directory (os error 2)");
    // The one request is a.png: files are read and uploaded one after another, so an earlier
    // upload has already happened when a later file fails, and c.png is not tried.
    EXPECT_EQ(registry.requests().size(), 1u);
}

TEST(PageForImage, TakesTheOverrideOrTheViewsPage) {
    FakeRegistry registry;
    RavuClient client{registry.url(), std::nullopt, false};
    // The override comes back word for word, without a check for the owner/slug form and without
    // asking the registry.
    EXPECT_EQ(page_for_image(client, "anything at all", "/api/discussions/9", "discussion"), "anything at all");
    EXPECT_TRUE(registry.requests().empty());

    registry.on("GET", "/api/discussions/9", Reply::json(200, {{"page", {{"owner", "o"}, {"slug", "p"}}}}));
    EXPECT_EQ(page_for_image(client, std::nullopt, "/api/discussions/9", "discussion"), "o/p");

    // A view without a slug, one whose owner is a number, and one with both names at the top level
    // instead of under "page". Each must end in the advice to pass --page, not in a JSON type
    // error.
    for (const Json& view : {Json{{"page", {{"owner", "o"}}}}, Json{{"page", {{"owner", 3}, {"slug", "p"}}}},
                             Json{{"owner", "o"}, {"slug", "p"}}}) {
        registry.on("GET", "/api/prs/4", Reply::json(200, view));
        EXPECT_EQ(error_of([&] { page_for_image(client, std::nullopt, "/api/prs/4", "PR"); }),
                  "--image needs the page for this PR: pass --page <owner>/<slug> (its view does not expose the page)")
            << view.dump();
    }
}

TEST(MimeFor, NamesOnlyImageTypes) {
    // The type follows from the text after the last dot, in either case, so "g.png.txt" has none.
    // A name without a dot is taken whole, which is why "png" counts as an image.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a.PNG", "image/png"}, {"x/b.jpeg", "image/jpeg"}, {"c.JPG", "image/jpeg"}, {"d.gif", "image/gif"},
        {"e.webp", "image/webp"}, {"f.pdf", std::nullopt}, {"png", "image/png"}, {"g.png.txt", std::nullopt},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(mime_for(path), mime) << path;
}

}  // namespace
}  // namespace orik::commands::attach
