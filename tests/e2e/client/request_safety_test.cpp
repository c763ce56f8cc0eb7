// What every group sends through the client: paths exactly as built,
// multipart parts with only the headers named, registry-chosen addresses
// only over http(s), no reference that climbs out of its route, and user
// files read only when they are regular files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "access/fs.hpp"
#include "client/ravu_client.hpp"
#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik::test {
namespace {

class RequestSafety : public RegistryTest {};

TEST_F(RequestSafety, DotSegmentsGoOutAsBuilt) {
    for (const char* path : {"/api/pages/acme/../discussions", "/api/pages/./x/../y", "/api/merge/.."}) {
        registry.clear_requests();
        RunResult r = env.run({"api", path, "--json"});
        ASSERT_EQ(registry.requests().size(), 1u) << path << r.err;
        EXPECT_EQ(registry.requests()[0].target, path);
    }
}

TEST_F(RequestSafety, ReferencesThatClimbOutOfTheirRouteAreRefused) {
    const std::vector<std::vector<std::string>> lines = {
        {"family", "show", "../../admin"}, {"family", "show", "acme/.."}, {"family", "show", "."},
        {"watch", "acme/."},               {"secret", "list", ".."},       {"secret", "rm", "acme/notes", ".."},
        {"shortcut", "resolve", ".."},
    };
    for (const auto& line : lines) {
        std::vector<std::string> args = line;
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot be"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(RequestSafety, MultipartPartsCarryOnlyTheHeadersNamed) {
    TempDir dir;
    std::ofstream(dir.path() / "shot.png") << "not really a png";
    registry.on("POST", "/api/upload", Reply::json(200, {{"ok", true}}));
    RavuClient client(registry.url(), std::nullopt, false);
    MultipartForm form = {
        {.name = "file", .file = dir.path() / "shot.png", .filename = "shot.png"},
        {.name = "notes", .data = "hello", .filename = "notes.txt"},
        {.name = "doc", .data = "%PDF", .filename = "a.pdf", .content_type = "application/x-custom"},
        {.name = "plain", .data = "v"},
    };
    ASSERT_EQ(client.post_multipart("/api/upload", form).status, 200);
    auto sent = registry.requests_to("POST", "/api/upload");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].form.at("file"), "not really a png");
    EXPECT_EQ(sent[0].form_filenames.at("file"), "shot.png");
    EXPECT_EQ(sent[0].form_filenames.at("notes"), "notes.txt");
    EXPECT_EQ(sent[0].form_content_types, (std::map<std::string, std::string>{{"doc", "application/x-custom"}}));
}

TEST_F(RequestSafety, RegistryChosenAddressesStayOnHttp) {
    TempDir dir;
    std::filesystem::path secret = dir.path() / "secret.txt";
    std::ofstream(secret) << "local secret";
    RavuClient client(registry.url(), std::nullopt, false);

    // A presigned address that names a local file must neither read nor write it.
    std::filesystem::path target = dir.path() / "written";
    EXPECT_THROW(client.put_presigned("file://" + target.string(), "text/plain", "bytes"), Error);
    EXPECT_FALSE(std::filesystem::exists(target));

    // A redirect to a local file is not followed.
    registry.on("GET", "/moved", [&](const RecordedRequest&) {
        Reply r = Reply::empty(302);
        r.headers.emplace_back("Location", "file://" + secret.string());
        return r;
    });
    std::string seen;
    try {
        JsonResponse r = client.send_raw("GET", "/moved");
        seen = dump_compact(r.body);
    } catch (const Error& e) {
        seen = e.what();
    }
    EXPECT_EQ(seen.find("local secret"), std::string::npos) << seen;
    BytesResponse bytes = [&] {
        try {
            return client.get_bytes("/moved");
        } catch (const Error&) {
            return BytesResponse{};
        }
    }();
    EXPECT_EQ(bytes.body.find("local secret"), std::string::npos);
}

// A form part's file is opened only when it is a regular file: a pipe
// would wait for a writer, and nothing may be sent half-built.
TEST_F(RequestSafety, AFormNamingAPipeSendsNothing) {
    TempDir dir;
    std::filesystem::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RavuClient client(registry.url(), std::nullopt, false);
    EXPECT_THROW(client.post_multipart("/api/upload", {{.name = "file", .file = fifo, .filename = "pipe"}}), Error);
    EXPECT_TRUE(registry.requests().empty());
}

}  // namespace
}  // namespace orik::test
