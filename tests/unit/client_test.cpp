/*
 * Exercises the client from its pure helpers outward: first the rules that turn a status and body
 * text into Json and that judge a URL's host, then a refusal while building from a Config, then
 * whole requests against a FakeRegistry. The registry answers by method and path and records what
 * it received, so the later tests can check both the results and the headers sent. Refusals are
 * compared by message text, which makes the wording part of the contract.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/ravu_client.hpp"
#include "support/fake_registry.hpp"
#include "util/error.hpp"

namespace orik {
namespace {

TEST(Client, ResponseBodyRules) {
    EXPECT_EQ(response_body(204, ""), (Json{{"status", 204}}));
    EXPECT_EQ(response_body(200, "[1]"), Json::array({1}));
    EXPECT_EQ(response_body(200, "\"s\""), Json("s"));
    // Text that does not parse as one whole JSON document is kept under "raw": "{} x" starts with
    // a valid object, yet the trailing x sends all of it there, untrimmed.
    EXPECT_EQ(response_body(502, "<html>"), (Json{{"raw", "<html>"}}));
    EXPECT_EQ(response_body(200, "  "), (Json{{"raw", "  "}}));
    EXPECT_EQ(response_body(200, "{} x"), (Json{{"raw", "{} x"}}));
    // The byte FF cannot occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(response_body(200, "a\xff"), (Json{{"raw", "a\xEF\xBF\xBD"}}));
}

TEST(Client, HostTrust) {
    // A value inherited from the shell would hide the second variable, which the other.test row
    // depends on.
    unsetenv("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS");
    setenv("ORIKPKG_TRUSTED_REGISTRY_HOSTS", "other.test", 1);
    struct Case { const char* url; bool trusted; };
    // Subdomains match only at a dot, so evilorik.dev fails although it ends in orik.dev. The
    // internal domain accepts names below it but not the bare name.
    for (const Case& c : std::vector<Case>{{"http://localhost:8080", true},
                                           {"http://127.0.0.1:1/x", true},
                                           {"http://[::1]:9/", true},
                                           {"https://orik.dev", true},
                                           {"https://a.b.orik.dev", true},
                                           {"https://evilorik.dev", false},
                                           {"https://x.orik.internal", true},
                                           {"https://orik.internal", false},
                                           {"https://other.test", true},
                                           {"https://example.com", false},
                                           {"not a url", false}}) {
        EXPECT_EQ(host_is_trusted(url_host(c.url)), c.trusted) << c.url;
    }
    // Entries are split at commas, trimmed and compared without regard to case.
    setenv("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS", " Example.COM , x", 1);
    EXPECT_TRUE(host_is_trusted(url_host("https://example.com")));
    EXPECT_FALSE(host_is_trusted("other.test")) << "the first variable hides the second";
    // An entry is not cut at its port, so it does not match the bare host.
    setenv("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS", "example.com:443", 1);
    EXPECT_FALSE(host_is_trusted("example.com"));
    // Set but empty still counts as set: the second variable stays hidden and other.test is
    // refused.
    setenv("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS", "", 1);
    EXPECT_FALSE(host_is_trusted("other.test"));
    unsetenv("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS");
    unsetenv("ORIKPKG_TRUSTED_REGISTRY_HOSTS");
}

TEST(Client, RetiredMirrorIsRefusedInAnyCase) {
    Config cfg;
    cfg.registry_url = "https://MIRROR.orik-wiki.net/";
    try {
        RavuClient::from_config(cfg);
        ADD_FAILURE();
    } catch (const Error& e) {
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the rest of the message free.
        EXPECT_EQ(e.text().rfind("'mirror.orik-wiki.net' is a DEAD registry mirror", 0), 0u) << e.text();
    }
}

TEST(Client, HeadersAndStatusJudgement) {
    test::FakeRegistry registry;
    registry.on("GET", "/ok", test::Reply::json(200, {{"a", 1}}));
    registry.on("GET", "/nf", test::Reply::json(404, {{"error", "no such page"}}));
    registry.on("GET", "/html", test::Reply::text(502, "<p>", "text/html"));
    RavuClient client(registry.url(), std::string("line\nfeed"), false);
    EXPECT_EQ(client.get("/ok"), (Json{{"a", 1}}));
    try {
        client.get("/nf");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), "GET /nf returned 404: no such page");
    }
    // With no "error" field to quote, the message falls back to the whole body in its "raw"
    // wrapping.
    try {
        client.get("/html");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), "GET /html returned 502: {\"raw\":\"<p>\"}");
    }
    // Unlike get, send_raw hands the 404 back as a value.
    EXPECT_EQ(client.send_raw("GET", "/nf").status, 404);
    BytesResponse bytes = client.get_bytes("/ok");
    EXPECT_EQ(bytes.body, "{\"a\":1}");
    auto reqs = registry.requests();
    // Requests are recorded in order, failed ones included: three get calls, send_raw, then
    // get_bytes at index 4. The assertion stops the test before a short list is indexed.
    ASSERT_EQ(reqs.size(), 5u);
    for (const auto& r : reqs) EXPECT_FALSE(r.header("Authorization")) << "a token with a control byte is never sent";
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[4].header("Content-Type")) << "byte downloads send no Content-Type";
    EXPECT_EQ(reqs[4].header("X-Orik-Platform"), "linux-x64");
}

TEST(Client, DownloadStreamWritesOnlySuccessBodies) {
    test::FakeRegistry registry;
    registry.on("GET", "/zip", [](const test::RecordedRequest&) {
        test::Reply r = test::Reply::text(200, std::string(100000, 'z'), "application/zip");
        r.headers.push_back({"Content-Disposition", "attachment; filename=\"a.zip\""});
        return r;
    });
    registry.on("GET", "/denied", test::Reply::json(403, {{"error", "no"}}));
    RavuClient client(registry.url(), std::nullopt, false);
    // The process id keeps simultaneous runs out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("orik-client-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto got = client.download_stream("/zip", dir / "a.zip");
    ASSERT_TRUE(std::holds_alternative<StreamReceived>(got));
    EXPECT_EQ(std::get<StreamReceived>(got).bytes, 100000u);
    EXPECT_EQ(std::get<StreamReceived>(got).content_disposition, "attachment; filename=\"a.zip\"");
    EXPECT_EQ(std::filesystem::file_size(dir / "a.zip"), 100000u);
    auto refused = client.download_stream("/denied", dir / "b.zip");
    ASSERT_TRUE(std::holds_alternative<StreamRefused>(refused));
    EXPECT_EQ(std::get<StreamRefused>(refused).status, 403);
    // A refusal must leave no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir / "b.zip"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orik
