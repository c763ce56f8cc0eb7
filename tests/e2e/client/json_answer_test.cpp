// JSON answers within their memory cap: an answer whose text, or whose text
// together with what it parses into, would pass the cap is refused with the
// cap named and nothing on standard output, whatever its shape and whichever
// command reads it; the largest answers a real registry sends still fit.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/large_answers.hpp"
#include "support/registry_test.hpp"
#include "util/utf8.hpp"

namespace orik::test {
namespace {

class JsonAnswers : public RegistryTest {};

// About `bytes` of text: `open`, the items joined by ",", then `close`.
std::string repeated(std::size_t bytes, const std::string& open, const std::function<std::string(std::size_t)>& item,
                     const std::string& close) {
    std::string out = open;
    for (std::size_t i = 0; out.size() + close.size() < bytes; ++i) out += (i ? "," : "") + item(i);
    return out + close;
}

std::string zeros(std::size_t bytes) { return repeated(bytes, "[", [](auto) { return "0"; }, "]"); }

const char* const kRefused = "the answer would pass the 64 KiB cap for JSON answers once parsed";

// Each shape of answer that costs most per byte of its text, at 32 KiB (half
// the tests' cap), is refused once parsed; a small one of the same shape is
// printed whole. A long text costs the parser two copies of it on top.
TEST_F(JsonAnswers, ShapesThatCostMostPerBytePassTheCapOnceParsed) {
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    struct Case {
        const char* what;
        std::function<std::string(std::size_t)> body;
        int status = 200;
    };
    const std::vector<Case> cases = {
        {"numbers", zeros},
        {"empty texts", [](std::size_t n) { return repeated(n, "[", [](auto) { return "\"\""; }, "]"); }},
        {"empty objects", [](std::size_t n) { return repeated(n, "[", [](auto) { return "{}"; }, "]"); }},
        {"many members",
         [](std::size_t n) {
             return repeated(n, "{", [](std::size_t i) { return fmt::format("\"{:x}\":{{}}", i); }, "}");
         }},
        // As deep as the envelope around it leaves room for.
        {"deep nesting", [](std::size_t n) { return std::string(126, '[') + zeros(n) + std::string(126, ']'); }},
        {"hints", [](std::size_t n) { return repeated(n, "{\"hints\":[", [](auto) { return "{}"; }, "]}"); }},
        {"a refusal's hints",
         [](std::size_t n) {
             return repeated(n, "{\"code\":\"bad_request\",\"hints\":[",
                             [](std::size_t i) { return fmt::format("{{\"code\":\"H{}\"}}", i); }, "]}");
         },
         422},
        {"long text", [](std::size_t n) { return "{\"s\":\"" + std::string(n * 5 / 8, 'x') + "\"}"; }},
        {"invalid UTF-8", [](std::size_t n) { return "{\"s\":\"" + std::string(n / 2, '\xff') + "\"}"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string big = c.body(32 << 10);
        ASSERT_LT(big.size(), 65536u);
        registry.on("GET", "/big", Reply::text(c.status, big, "application/json"));
        RunResult r = env.run({"api", "/big", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_json()["data"]["error"], "reading response from " + registry.url() + "/big: " + kRefused);

        std::string small = c.body(200);
        registry.on("GET", "/small", Reply::text(c.status, small, "application/json"));
        r = env.run({"api", "/small", "--json"});
        EXPECT_EQ(r.status, c.status == 200 ? 0 : 1) << r.err;
        Json answer = c.status == 200 ? r.out_json()["data"] : r.err_json()["data"]["response"];
        EXPECT_EQ(answer, parse_or_discarded(utf8_lossy(small))) << r.out << r.err;
    }
}

// A long answer that is no JSON reads as text, however its first token looks:
// only what the parse builds a tree of counts. One whose tree passes the cap
// before it shows itself no JSON is refused all the same.
TEST_F(JsonAnswers, ALongAnswerThatIsNoJsonReadsAsText) {
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    auto lines = [](const std::string& first, const std::string& line) {
        std::string out = first;
        while (out.size() < (32 << 10)) out += line;
        return out;
    };
    struct Case {
        const char* what;
        std::string body;
        bool refused = false;
    };
    const std::vector<Case> cases = {
        {"CSV with a quoted first field", lines("\"name\",\"size\"\n", "\"tool\",12\n")},
        {"log lines starting with a number", lines("", "12 requests served\n")},
        {"log lines starting with a bracket", lines("", "[INFO] request served\n")},
        {"a line starting with true", lines("", "true that\n")},
        {"a line starting with null", lines("", "null and void\n")},
        {"an array cut off by text", zeros(32 << 10) + " and then text", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.body.size(), 65536u);
        registry.on("GET", "/log", Reply::text(200, c.body, "text/plain"));
        RunResult r = env.run({"api", "/log", "--json"});
        EXPECT_EQ(r.status, c.refused ? 1 : 0) << r.err;
        if (r.status != (c.refused ? 1 : 0)) continue;
        if (c.refused)
            EXPECT_EQ(r.err_json()["data"]["error"], "reading response from " + registry.url() + "/log: " + kRefused);
        else
            EXPECT_EQ(r.out_json()["data"], (Json{{"raw", c.body}}));
    }
}

// An answer's top-level "hints" array is made into hints once parsed, so it
// weighs more than the same array under another name: the one fits the cap,
// the other is refused.
TEST_F(JsonAnswers, HintsWeighMoreThanTheSameArrayElsewhere) {
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    const std::string elements = repeated(600, "[", [](auto) { return "{}"; }, "]");
    registry.on("GET", "/list", Reply::text(200, "{\"list\":" + elements + "}", "application/json"));
    registry.on("GET", "/hints", Reply::text(200, "{\"hints\":" + elements + "}", "application/json"));
    RunResult r = env.run({"api", "/list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = env.run({"api", "/hints", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err_json()["data"]["error"], "reading response from " + registry.url() + "/hints: " + kRefused);
}

// Every command that reads a JSON answer goes through the same cap: a plain
// request in human mode, a refusal's body a file request held, and one a
// streamed download held.
TEST_F(JsonAnswers, EveryReaderOfAJsonAnswerKeepsTheCap) {
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    Reply big = Reply::text(200, zeros(32 << 10), "application/json");
    registry.on("GET", "/auth/me", big);
    big.status = 404;
    registry.on("GET", "/api/pages/acme/site/files/notes.md", big);
    registry.on("GET", "/api/pages/acme/site/archive", big);
    const std::string url = registry.url();
    struct Case {
        std::vector<std::string> line;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"whoami"}, "reading response from " + url + "/auth/me: " + kRefused},
        {{"repo", "show", "acme/site", "notes.md"},
         "reading bytes from " + url + "/api/pages/acme/site/files/notes.md: " + kRefused},
        {{"repo", "download", "acme/site"}, "streaming " + url + "/api/pages/acme/site/archive: " + kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.line));
        RunResult r = env.run(c.line);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

// A resolve of 10,000 packages, a listing of 10,000 files and a page of
// search results, at the real cap. Each answer takes seconds to make, serve
// and read back under the sanitizers, so each is a test of its own.
Json resolve_answer() {
    Json resolved = Json::array();
    for (int i = 0; i < 10000; ++i) {
        std::string slug = fmt::format("p{:05}", i);
        resolved.push_back({{"name", "bench/" + slug},
                            {"owner", "bench"},
                            {"slug", slug},
                            {"version", "1.0.0"},
                            {"type", "app"},
                            {"tarball", "/tarballs/bench/" + slug + "-1.0.0.tgz"},
                            {"integrity", "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
                            {"signature", std::string(86, 'S') + "=="},
                            {"signing_key_id", "test-key-1"},
                            {"needs_sudo", false},
                            {"dependencies", Json::object()},
                            {"dev", false},
                            {"optional", false}});
    }
    return {{"resolved", resolved}};
}

struct RealAnswer {
    const char* name;
    const char* method;
    const char* path;
    std::vector<std::string> line;
    Json (*answer)();
};

void PrintTo(const RealAnswer& c, std::ostream* os) { *os << c.name; }

const std::vector<RealAnswer> kRealAnswers = {
    {"resolve_of_10000_packages", "POST", "/api/packages/resolve",
     {"api", "-X", "POST", "/api/packages/resolve", "--body", "{}", "--json"}, resolve_answer},
    {"listing_of_10000_files", "GET", "/api/pages/acme/site/files",
     {"api", "/api/pages/acme/site/files", "--json"}, [] { return file_listing(10000); }},
    {"search_page", "GET", "/api/search", {"discover", "search", "-q", "tools", "--json"},
     [] { return search_page("acme"); }},
};

class LargestRealAnswers : public RegistryTest, public ::testing::WithParamInterface<RealAnswer> {};

TEST_P(LargestRealAnswers, Fit) {
    const RealAnswer& c = GetParam();
    const Json answer = c.answer();
    registry.on(c.method, c.path, Reply::json(200, answer));
    RunResult r = env.run(c.line);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"], answer);
}

INSTANTIATE_TEST_SUITE_P(JsonAnswers, LargestRealAnswers, ::testing::ValuesIn(kRealAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orik::test
