// page attach: images and files as one multipart part each, videos through
// presign, PUT to a storage service and confirm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/hint_json.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

// Attaches files to a page and checks both the requests that leave the program and the JSON it
// prints. Files go one at a time in the order given, and the first failure ends the run; type,
// kind and size are checked before a file is sent. A video takes three steps that build on each
// other: presign yields a token and an upload address, the bytes are PUT to a second fake server,
// and confirm hands the token back. A failed step must keep the later ones from happening.
constexpr std::uint64_t MB = 1024 * 1024;

const std::string LISTS =
    "Images: png/jpg/jpeg/webp/gif. Videos: mp4/webm/mov/m4v/mkv. Files: log/txt/md/json/yaml/yml/toml/ini/csv/tsv/"
    "xml/patch/diff/zip/gz/tgz/tar/kicad_sym/kicad_mod/kicad_sch/kicad_pcb/kicad_pro/lbr/glb/gltf/step/stp/stl/obj/"
    "pdf/hex/uf2/map";

const Json ATTACHMENT_URLS = hint(
    "info", "ATTACHMENT_URLS",
    "embed the returned wiki paths VERBATIM (![alt](url)); never rewrite them to a bucket hostname, since the wiki "
    "path is where the page access check runs. Attachment URLs are unlisted, not private: anyone holding the URL can "
    "fetch the bytes");

class PageAttach : public RegistryTest {
protected:
    const std::string attachments = "/api/pages/o/p/attachments";

    void SetUp() override {
        RegistryTest::SetUp();
        // Makes the registry requests carry a bearer token, so the video test can check that
        // storage does not receive it.
        env.set("ORIK_RAVU_TOKEN", "secret-token");
    }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        std::filesystem::path file = env.home() / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Stores each upload and answers with an address named after its file.
    void store_uploads(Json extra = Json::object()) {
        // The extra fields are captured by value because the handler runs after this call has
        // returned. They are merged last, so a url among them would replace the one built from the
        // file name.
        registry.on("POST", attachments, [extra](const RecordedRequest& req) {
            Json answer = {{"url", "/attachments/" + (req.parts.empty() ? "" : req.parts[0].filename.value_or(""))}};
            answer.update(extra);
            return Reply::json(201, answer);
        });
    }

    RunResult attach(std::vector<std::string> files) {
        std::vector<std::string> args = {"page", "attach", "o/p"};
        args.insert(args.end(), files.begin(), files.end());
        args.push_back("--json");
        return env.run(args);
    }

    // The last check covers everything recorded so far in the test, so this helper fits only where
    // no earlier step has sent a request.
    void expect_refused_locally(const RunResult& r, const std::string& message) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_json()["data"]["error"], message) << r.err;
        EXPECT_TRUE(registry.requests().empty());
    }
};

TEST_F(PageAttach, EachFileIsOnePartInOrder) {
    // Exactly 10 MB, or 10485760 bytes, is still accepted; one byte more is refused in a later
    // test. The capital extension is recognised too.
    write("photo.PNG", std::string(10 * MB, 'p'));
    write("data.tar.gz", "gz");
    write("notes.TXT", "notes");
    write("x.json", "");
    // A raw quote or line break would upset the header that carries the file name, so they must
    // arrive as %22, %0D and %0A.
    write("a\"b\r\nc.png", "quoted");
    store_uploads();
    RunResult r = attach({"photo.PNG", "data.tar.gz", "notes.TXT", "x.json", "a\"b\r\nc.png"});
    ASSERT_EQ(r.status, 0) << r.err;

    struct Part {
        std::string filename;
        std::string content_type;
        std::size_t size;
    };
    const std::vector<Part> expected = {
        {"photo.PNG", "image/png", 10 * MB}, {"data.tar.gz", "", 2}, {"notes.TXT", "", 5},
        {"x.json", "", 0},                   {"a%22b%0D%0Ac.png", "image/png", 6},
    };
    auto requests = registry.requests();
    // Has to stop the test on a mismatch, because the loop indexes both lists together.
    ASSERT_EQ(requests.size(), expected.size());
    Json items = Json::array();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].filename);
        EXPECT_EQ(requests[i].target, attachments);
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer secret-token");
        ASSERT_EQ(requests[i].parts.size(), 1u);
        EXPECT_EQ(requests[i].parts[0].name, "file");
        EXPECT_EQ(requests[i].parts[0].filename, expected[i].filename);
        EXPECT_EQ(requests[i].parts[0].content_type, expected[i].content_type);
        EXPECT_EQ(requests[i].parts[0].content.size(), expected[i].size);
    }
    Json out = r.out_json();
    ASSERT_EQ(out["data"]["attachments"].size(), expected.size());
    // Fields the server leaves out are printed as null and not filled in locally: bytes is null
    // though the file holds 2.
    EXPECT_EQ(out["data"]["attachments"][1],
              (Json{{"file", "data.tar.gz"}, {"url", "/attachments/data.tar.gz"}, {"sha256", nullptr},
                    {"bytes", nullptr}, {"stored", nullptr}}));
    EXPECT_EQ(out["hints"], Json::array({ATTACHMENT_URLS}));
}

TEST_F(PageAttach, AnswersAreCopiedAndLocalStorageIsReportedOnce) {
    write("a.png", "a");
    write("b.log", "b");
    // Both uploads are answered as stored locally, yet a single STORED_LOCAL hint is expected,
    // after the general one.
    store_uploads({{"sha256", "abc"}, {"bytes", 1}, {"stored", "local"}});
    RunResult r = attach({"a.png", "b.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["data"]["attachments"][0],
              (Json{{"file", "a.png"}, {"url", "/attachments/a.png"}, {"sha256", "abc"}, {"bytes", 1}, {"stored", "local"}}));
    EXPECT_EQ(out["hints"], Json::array({ATTACHMENT_URLS,
                                         hint("warn", "STORED_LOCAL",
                                              "the bucket rejected at least one PUT and the wiki stored it on local "
                                              "disk; the upload succeeded, but this is worth reporting if it "
                                              "persists")}));
}

TEST_F(PageAttach, RefusedFilesSendNothing) {
    // One byte over the cap is refused, although the size rounds to 10.0 MB in the message.
    std::filesystem::path big = write("photo.PNG", std::string(10 * MB + 1, 'p'));
    expect_refused_locally(attach({"photo.PNG"}), "photo.PNG is 10.0 MB; image attachments cap at 10 MB (the server "
                                                  "would 413). Shrink it first");
    std::filesystem::path video = write("demo.mp4", "");
    // Sets the length without writing the bytes. 300000000 / 1048576 is about 286.1, above the
    // video cap of 256 MB.
    std::filesystem::resize_file(video, 300'000'000);
    expect_refused_locally(attach({"demo.mp4"}),
                           "demo.mp4 is 286.1 MB; video attachments cap at 256 MB (the server would 413). Shrink it "
                           "first");
    auto type_refusal = [](const std::string& path, const std::string& ext) {
        return path + ": '." + ext +
               "' is not an accepted attachment type (no SVG, deliberately: SVG is scriptable); the server would "
               "reject this as BAD_ATTACHMENT_TYPE. " + LISTS;
    };
    // Neither logo.svg nor .bashrc is ever created, so the type has to be judged by name before
    // the file is read. A leading dot does not begin an extension, which leaves the quoted part as
    // empty for .bashrc as for Makefile.
    expect_refused_locally(attach({"logo.svg"}), type_refusal("logo.svg", "svg"));
    write("Makefile", "all:");
    expect_refused_locally(attach({"Makefile"}), type_refusal("Makefile", ""));
    expect_refused_locally(attach({".bashrc"}), type_refusal(".bashrc", ""));
    expect_refused_locally(attach({"missing.png"}), "reading attachment missing.png: No such file or directory (os error 2)");
    std::filesystem::create_directory(env.home() / "dir.log");
    expect_refused_locally(attach({"dir.log"}), "reading attachment dir.log: Is a directory (os error 21)");
    // Opening a FIFO for reading normally waits for a writer, so the command has to notice the
    // kind of file without such an open, or it would hang here.
    ASSERT_EQ(::mkfifo((env.home() / "x.log").c_str(), 0600), 0);
    expect_refused_locally(attach({"x.log"}), "reading attachment x.log: not a regular file");
}

TEST_F(PageAttach, TheFirstFailureEndsTheRun) {
    write("one.png", "1");
    write("three.png", "3");
    store_uploads();
    // The files are not checked as a batch: one.png is already uploaded when two.svg is refused,
    // and three.png is never sent. Stdout stays empty even though one address had come back.
    RunResult r = attach({"one.png", "two.svg", "three.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    auto requests = registry.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].parts.at(0).filename, "one.png");
}

TEST_F(PageAttach, TooLargeForTheServerNamesEveryCap) {
    write("a.pdf", "pdf");
    // Three bytes pass the local cap, so the 413 comes from the server alone.
    registry.on("POST", attachments, Reply::json(413, {{"error", "too big"}}));
    RunResult r = attach({"a.pdf"});
    EXPECT_EQ(r.status, 1);
    Json hints = r.err_json()["hints"];
    ASSERT_FALSE(hints.empty()) << r.err;
    EXPECT_EQ(hints[0]["code"], "PAYLOAD_TOO_LARGE");
    EXPECT_EQ(hints[0]["action"],
              "attachments cap at 10 MB (images), 25 MB (files), 256 MB (videos); shrink or re-encode the file");
}

// Adds a second server for the video bytes, so that what reaches storage and what reaches the
// registry are recorded apart.
class PageAttachVideo : public PageAttach {
protected:
    FakeRegistry storage;
    const std::string videos = "/api/pages/o/p/attachments/videos";

    void TearDown() override {
        // The storage server has its own routes to account for, so a test that expects no PUT
        // should not register one.
        PageAttach::TearDown();
        expect_every_route_requested(storage);
    }

    void presign_answers(Json answer) { registry.on("POST", videos + "/presign", Reply::json(200, answer)); }
    void confirm_answers() {
        registry.on("POST", videos + "/confirm", Reply::json(200, {{"url", "/attachments/clip.MOV"}, {"bytes", 5}}));
    }
};

TEST_F(PageAttachVideo, PresignPutConfirm) {
    write("clip.MOV", "movie");
    storage.on("PUT", "/put/clip", Reply::empty(200));
    confirm_answers();
    // Pairs the content_type in the presign answer with the header expected on the PUT. Here null
    // means the field is left out, and 7 is not a string; both fall back to
    // application/octet-stream.
    for (const auto& [content_type, sent] : std::vector<std::pair<Json, std::string>>{
             {"video/quicktime", "video/quicktime"}, {nullptr, "application/octet-stream"}, {7, "application/octet-stream"}}) {
        SCOPED_TRACE(content_type.dump());
        registry.clear_requests();
        storage.clear_requests();
        Json answer = {{"token", "tok-1"}, {"upload_url", storage.url() + "/put/clip"}};
        if (!content_type.is_null()) answer["content_type"] = content_type;
        presign_answers(answer);
        RunResult r = attach({"clip.MOV"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"]["attachments"][0]["url"], "/attachments/clip.MOV");

        auto requests = registry.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].target, videos + "/presign");
        // The body is compared as text, so key order counts; bytes is 5, the length of "movie".
        EXPECT_EQ(requests[0].body, R"({"filename":"clip.MOV","bytes":5})");
        EXPECT_EQ(requests[1].target, videos + "/confirm");
        EXPECT_EQ(requests[1].body, R"({"token":"tok-1","filename":"clip.MOV"})");

        auto puts = storage.requests();
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(puts[0].method, "PUT");
        EXPECT_EQ(puts[0].body, "movie");
        EXPECT_EQ(puts[0].header("Content-Type"), sent);
        EXPECT_EQ(puts[0].header("Content-Length"), "5");
        // The token and the platform header are for the registry and must not travel to storage,
        // while the User-Agent still does.
        EXPECT_EQ(puts[0].header("Authorization"), std::nullopt);
        EXPECT_EQ(puts[0].header("X-Orik-Platform"), std::nullopt);
        EXPECT_NE(puts[0].header("User-Agent").value_or("").find("orik-wiki-cli/"), std::string::npos);
    }
}

TEST_F(PageAttachVideo, UntrustworthyPresignAnswersStopBeforeThePut) {
    write("clip.mp4", "movie");
    struct Case {
        Json answer;
        std::string error;
    };
    const std::string url = storage.url() + "/put/clip";
    // A token of the wrong type counts as missing. The line break in the last content_type would
    // begin a second header, so the value is refused before any PUT.
    const std::vector<Case> cases = {
        {{{"upload_url", url}}, "video presign returned no token"},
        {{{"token", 5}, {"upload_url", url}}, "video presign returned no token"},
        {{{"token", "t"}}, "video presign returned no upload_url"},
        {{{"token", "t"}, {"upload_url", url}, {"content_type", "video/mp4\r\nX-Evil: 1"}},
         "video presign returned a content_type that is not a valid header value"},
    };
    for (const Case& c : cases) {
        registry.clear_requests();
        presign_answers(c.answer);
        RunResult r = attach({"clip.mp4"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"], c.error) << c.answer.dump();
        EXPECT_TRUE(registry.requests_to("POST", videos + "/confirm").empty());
    }
    EXPECT_TRUE(storage.requests().empty());
}

TEST_F(PageAttachVideo, AFailedPutReportsItsFirstLineAndIsNotConfirmed) {
    write("clip.webm", "movie");
    // Only the first line belongs in the error, without its line ending; the exact comparison
    // below keeps the detail line out.
    storage.on("PUT", "/put/clip", Reply::text(403, "SignatureDoesNotMatch\r\n<detail>secret</detail>\r\n"));
    presign_answers({{"token", "t"}, {"upload_url", storage.url() + "/put/clip"}});
    RunResult r = attach({"clip.webm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"],
              "presigned video upload PUT failed: HTTP 403 SignatureDoesNotMatch. The signature binds the exact byte "
              "count and content type and expires in ~15 minutes; if the file changed since presign or the link aged "
              "out, just re-run the command");
    EXPECT_TRUE(registry.requests_to("POST", videos + "/confirm").empty());
}

TEST_F(PageAttachVideo, OnlyWebAddressesAreUploadedTo) {
    write("clip.mkv", "movie");
    // The address names a file that exists and holds a distinctive text, so the search of stdout
    // and stderr below can tell whether its contents were printed.
    std::filesystem::path marker = write("marker.txt", "MARKER-7f3a");
    presign_answers({{"token", "t"}, {"upload_url", "file://" + marker.string()}});
    RunResult r = attach({"clip.mkv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PUT to presigned upload URL failed to send"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("MARKER-7f3a"), std::string::npos);
    EXPECT_TRUE(registry.requests_to("POST", videos + "/confirm").empty());
}

}  // namespace
}  // namespace orik::test
