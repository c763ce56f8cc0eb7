/*
 * Checks the registry client by what goes over the wire and what comes back: how bodies become
 * JSON or bytes, when the token is sent, which requests are refused unsent, and how stalled or
 * oversized answers end. The usual path is to register replies on a FakeRegistry, call RavuClient
 * with its URL, then inspect the result and the recorded requests. RawListener takes over where
 * the exact request bytes matter or the server must hang up or fall silent; it serves one
 * connection on its own thread. Limits and trusted hosts come from environment variables, set
 * before the calls that must obey them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "access/made_file.hpp"
#include "client/ravu_client.hpp"
#include "config.hpp"
#include "hints/error_map.hpp"
#include "support/expect_error.hpp"
#include "support/fake_registry.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik {
namespace {

// A one-connection listener on 127.0.0.1 that keeps the raw request and
// answers with a fixed text, or hangs up when the text is empty. Told to
// stall, it sends the text and then nothing until the client gives up.
class RawListener {
public:
    // The socket is listening before the constructor returns, so a client may connect at once,
    // even if the thread has not yet reached accept.
    explicit RawListener(std::string answer, bool stall = false) : answer_(std::move(answer)), stall_(stall) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, which makes the kernel pick a free one; getsockname below then
        // reads back which it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("listener setup failed");
        port_ = ntohs(addr.sin_port);
        // Started last, once fd_ and port_ are set, since the thread uses this object from its
        // first step.
        thread_ = std::thread([this] { serve(); });
    }
    // The join comes before the close because serve still uses fd_. serve waits in accept until a
    // client connects, so a test that makes a listener must also connect to it.
    ~RawListener() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Waits for the exchange and returns the request as received.
    std::string request() {
        // Joining is what makes request_ readable without a lock: the thread that appended to it
        // has ended. The joinable check lets the destructor, or a second call, come after this
        // one.
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    // Reads one whole request, head and body, before answering, so that request() returns it
    // complete however the bytes were split over reads.
    void serve() {
        int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        char buf[4096];
        // npos means the length is not known yet. Once the head is in, it becomes the total to
        // read: a 60-byte head with "Content-Length: 9" gives 60 + 4 + 9 = 73.
        std::size_t want = std::string::npos;
        while (want == std::string::npos || request_.size() < want) {
            ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) break;
            request_.append(buf, static_cast<std::size_t>(n));
            // Searched in all that has arrived and not just the last piece, since the blank line
            // may be split between two reads.
            auto head_end = request_.find("\r\n\r\n");
            if (want == std::string::npos && head_end != std::string::npos) {
                std::size_t body = 0;
                std::string lower;
                // Header names are case-insensitive, so the head is lowered before the search.
                for (char c : request_.substr(0, head_end)) lower += static_cast<char>(std::tolower(c));
                // The 15 is the length of "content-length:"; stoul skips the space after it.
                // Without the header the body counts as 0 bytes and reading ends with the head.
                if (auto at = lower.find("content-length:"); at != std::string::npos)
                    body = std::stoul(lower.substr(at + 15));
                want = head_end + 4 + body;
            }
        }
        // The negation under the cast keeps compilers quiet about the unused result of write,
        // which a plain cast to void does not do with GCC.
        if (!answer_.empty()) (void)!::write(conn, answer_.data(), answer_.size());
        // Keeps the connection open without sending. read returns 0 or fails once the client has
        // closed its end, and that ends the stall.
        while (stall_ && ::read(conn, buf, sizeof buf) > 0) {
        }
        ::close(conn);
    }

    std::string answer_;
    bool stall_ = false;
    int fd_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

TEST(Client, ResponseBodyRules) {
    EXPECT_EQ(response_body(204, ""), (Json{{"status", 204}}));
    EXPECT_EQ(response_body(200, "[1]"), Json::array({1}));
    EXPECT_EQ(response_body(200, "\"s\""), Json("s"));
    EXPECT_EQ(response_body(502, "<html>"), (Json{{"raw", "<html>"}}));
    // Two spaces are a body, but not a JSON value, so they are kept as raw text.
    EXPECT_EQ(response_body(200, "  "), (Json{{"raw", "  "}}));
    // A valid value followed by anything more is not taken as that value: the whole text becomes
    // raw.
    EXPECT_EQ(response_body(200, "{} x"), (Json{{"raw", "{} x"}}));
    // The byte 0xff cannot occur in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, so the
    // result can be printed as JSON.
    EXPECT_EQ(response_body(200, "a\xff"), (Json{{"raw", "a\xEF\xBF\xBD"}}));
    // Nesting too deep to print safely reads as text, never as a value.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(response_body(200, deep), (Json{{"raw", deep}}));
    // A bad byte inside a JSON string is replaced as well, and does not turn the answer into raw
    // text.
    EXPECT_EQ(response_body(200, "[\"a\xff\"]"), Json::array({"a\xEF\xBF\xBD"}));
}

// What an answer's tree is counted to cost never falls short of what it
// really takes on the heap: with the cap one byte below the text and the
// tree together, every shape is refused.
TEST(Client, AnAnswersCostIsNeverUnderCounted) {
#ifdef ORIK_SANITIZE
    GTEST_SKIP() << "the sanitizers keep a heap of their own";
#else
    // glibc counts blocks it maps one by one, as it does for large ones, in hblkhd and not in
    // uordblks. Both are needed or a long text's buffer would be missed.
    auto heap_in_use = [] {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    // Joins items with commas until the text reaches 64 KiB. The item gets its index so that
    // object keys can differ; equal keys would collapse into one member and leave a tree far
    // smaller than the text.
    auto repeated = [](const std::string& open, const std::function<std::string(int)>& item, const std::string& close) {
        std::string out = open;
        for (int i = 0; out.size() < (64 << 10); ++i) out += (i ? "," : "") + item(i);
        return out + close;
    };
    // Each shape spends the heap differently. Texts of 20 digits outgrow the 15 bytes libstdc++
    // stores inside a string, so each takes a block of its own; the nested shape is 127 arrays
    // around one more, 128 levels deep.
    const std::vector<std::pair<const char*, std::string>> shapes = {
        {"numbers", repeated("[", [](int) { return "0"; }, "]")},
        {"empty texts", repeated("[", [](int) { return "\"\""; }, "]")},
        {"texts past the in-place length", repeated("[", [](int i) { return fmt::format("\"{:020}\"", i); }, "]")},
        {"empty objects", repeated("[", [](int) { return "{}"; }, "]")},
        {"empty arrays", repeated("[", [](int) { return "[]"; }, "]")},
        {"members", repeated("{", [](int i) { return fmt::format("\"{:x}\":{{}}", i); }, "}")},
        {"long keys", repeated("{", [](int i) { return fmt::format("\"{:040}\":0", i); }, "}")},
        {"small records",
         repeated("[", [](int i) { return fmt::format(R"({{"name":"p{}","version":"1.0.0","tags":["a"]}})", i); }, "]")},
        {"deep nesting", std::string(127, '[') + repeated("[", [](int) { return "0"; }, "]") + std::string(127, ']')},
        {"one long text", "\"" + std::string(64 << 10, 'x') + "\""},
    };
    for (const auto& [name, text] : shapes) {
        // Taken after the text exists and while the tree is still alive at the second reading, so
        // the difference is what the tree holds. The environment change comes later and is not
        // counted.
        std::size_t before = heap_in_use();
        Json tree = parse_or_discarded(text);
        std::size_t taken = heap_in_use() - before;
        ASSERT_FALSE(tree.is_discarded()) << name;
        test::ScopedEnv env;
        // With 65,537 bytes of text and 1,000,000 taken by the tree, the cap is 1,065,536, one too
        // few. A count that fell short of the real cost by even one byte would let the answer
        // through.
        env.set("ORIK_RAVU_TEST_BODY_CAP", std::to_string(text.size() + taken - 1));
        std::string copy = text;
        EXPECT_THROW(parse_answer(copy), Error) << name << ": " << taken << " bytes taken";
    }
#endif
}

TEST(Client, HostTrust) {
    unsetenv("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS");
    // With the first variable unset, the second one is consulted; this is what makes other.test
    // trusted in the table.
    setenv("ORIKPKG_TRUSTED_REGISTRY_HOSTS", "other.test", 1);
    struct Case { const char* url; bool trusted; };
    // The suffix match needs a dot: a.b.orik.dev passes, while evilorik.dev only ends in the same
    // letters. For orik.internal just the names below it are trusted, not the name itself.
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
    // Entries are separated by commas, trimmed of spaces and compared without regard to case.
    setenv("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS", " Example.COM , x", 1);
    EXPECT_TRUE(host_is_trusted(url_host("https://example.com")));
    EXPECT_FALSE(host_is_trusted("other.test")) << "the first variable hides the second";
    // An entry is compared as a bare host name, so one with a port does not match the host.
    setenv("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS", "example.com:443", 1);
    EXPECT_FALSE(host_is_trusted("example.com"));
    setenv("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS", "", 1);
    EXPECT_FALSE(host_is_trusted("other.test"));
    // The environment is shared by the whole process; left set, these would change the trust seen
    // by tests that run later.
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
        // rfind from position 0 is a prefix test, so the rest of the message may change freely.
        // The host appears in lower case although the config spells it in capitals.
        EXPECT_EQ(e.text().rfind("'mirror.orik-wiki.net' is a DEAD registry mirror", 0), 0u) << e.text();
    }
}

TEST(Client, HeadersAndStatusJudgement) {
    test::FakeRegistry registry;
    registry.on("GET", "/ok", test::Reply::json(200, {{"a", 1}}));
    registry.on("GET", "/nf", test::Reply::json(404, {{"error", "no such page"}}));
    registry.on("GET", "/html", test::Reply::text(502, "<p>", "text/html"));
    // A newline inside a header value would end the header and start another, so this token must
    // be left out of every request below.
    RavuClient client(registry.url(), std::string("line\nfeed"), false);
    EXPECT_EQ(client.get("/ok"), (Json{{"a", 1}}));
    expect_error([&] { client.get("/nf"); }, "GET /nf returned 404: no such page");
    // The body is not JSON and has no error field to quote, so the message shows it in its raw
    // wrapping.
    expect_error([&] { client.get("/html"); }, "GET /html returned 502: {\"raw\":\"<p>\"}");
    // get turns a 404 into an error; send_raw hands the same status back for the caller to judge.
    EXPECT_EQ(client.send_raw("GET", "/nf").status, 404);
    BytesResponse bytes = client.get_bytes("/ok");
    EXPECT_EQ(bytes.body, "{\"a\":1}");
    // Requests are recorded in call order: three get calls, send_raw, then get_bytes. Index 0 is
    // therefore a JSON request and index 4 the byte download.
    auto reqs = registry.requests();
    ASSERT_EQ(reqs.size(), 5u);
    for (const auto& r : reqs) EXPECT_FALSE(r.header("Authorization")) << "a token with a control byte is never sent";
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[4].header("Content-Type")) << "byte downloads send no Content-Type";
    EXPECT_EQ(reqs[4].header("X-Orik-Platform"), "linux-x64");
}

// Redirects are followed, but never carry the token to another host.
TEST(Client, TokenStaysWithTheRegistryOrigin) {
    test::FakeRegistry registry, elsewhere;
    // The second server has its own port and is addressed as localhost, so the redirect leaves the
    // registry's origin.
    std::string other = "localhost:" + std::to_string(elsewhere.port());
    registry.on("GET", "/mine", test::Reply::text(200, "ok"));
    test::Reply moved = test::Reply::empty(302);
    moved.headers.emplace_back("Location", "http://" + other + "/taken");
    registry.on("GET", "/moved", moved);
    elsewhere.on("GET", "/taken", test::Reply::text(200, "ok"));
    RavuClient client(registry.url(), std::string("secret-token"), false);

    client.get_bytes("/moved");
    auto reqs = elsewhere.requests_to("GET", "/taken");
    // Shows that the redirect was followed; without a recorded request the missing token would
    // prove nothing.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization").value_or("").find("secret-token"), std::string::npos);

    // The counterpart: the same client does send the token to the registry itself, so its absence
    // above is not a token that is never sent.
    client.get_bytes("/mine");
    EXPECT_EQ(registry.requests_to("GET", "/mine").at(0).header("Authorization"), "Bearer secret-token");
}

// Paths from registry answers (tarball and asset addresses) are glued to the
// base URL as text: one that does not begin with "/" would name another host.
TEST(Client, PathsNotBeginningWithASlashAreRefusedBeforeAnyRequest) {
    test::FakeRegistry registry, elsewhere;
    std::string other = "127.0.0.1:" + std::to_string(elsewhere.port());
    // The other server would answer this path, so a request that slipped through would succeed and
    // be recorded instead of failing for another reason.
    elsewhere.on("GET", "/x.tgz", test::Reply::text(200, "ok"));
    RavuClient client(registry.url(), std::string("secret-token"), false);
    test::TempDir dir;

    struct Case {
        const char* what;
        std::function<void(const std::string&)> call;
    };
    const std::vector<Case> calls = {
        {"byte download", [&](const std::string& p) { client.get_bytes(p); }},
        {"JSON request", [&](const std::string& p) { client.send_raw("GET", p); }},
        {"stream",
         [&](const std::string& p) {
             MadeFile stream(dir.path(), "stream", "test");
             client.download_stream(p, stream);
         }},
        {"multipart", [&](const std::string& p) { client.post_multipart(p, {}); }},
    };
    for (const std::string& path : {"@" + other + "/x.tgz", ".localhost:" + std::to_string(elsewhere.port()) + "/x.tgz",
                                    std::string("x.tgz"), std::string()}) {
        for (const Case& c : calls) {
            try {
                c.call(path);
                ADD_FAILURE() << c.what << " " << path;
            } catch (const Error& e) {
                EXPECT_NE(e.text().find("must begin with \"/\""), std::string::npos) << e.text();
            }
        }
    }
    // Neither server heard anything, so the refusal comes before a connection is used and the
    // token has not left the process.
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(registry.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "stream"));
}

TEST(Client, RequestRawTakesTheMethodAsText) {
    test::FakeRegistry registry;
    registry.on("DELETE", "/api/shortcuts/x", test::Reply::empty(204));
    RavuClient client(registry.url(), std::nullopt, false);
    // The route is registered for "DELETE", so the lower-case text must have been raised to
    // capitals before sending.
    JsonResponse r = client.request_raw("delete", "/api/shortcuts/x");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, (Json{{"status", 204}}));
    // A space or a slash would break the request line apart, and a method name must be ASCII.
    for (const char* bad : {"GE T", "", "PO/ST", "G\u00e9T"}) {
        try {
            client.request_raw(bad, "/api/shortcuts/x");
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.chain().front(), "invalid HTTP method") << bad;
        }
    }
    EXPECT_EQ(registry.requests().size(), 1u) << "a refused method sends nothing";
}

TEST(Client, AGetWithABodyStaysAGet) {
    // Content-Length matches the two bytes of the body, and the close is announced because the
    // listener takes a single connection.
    RawListener listener("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    RavuClient client(listener.url(), std::nullopt, false);
    JsonResponse r = client.request_raw("get", "/api/search", Json{{"q", "x"}});
    EXPECT_EQ(r.status, 200);
    std::string request = listener.request();
    // libcurl turns a request into a POST when it is simply given a body, so the request line is
    // checked as it was received.
    EXPECT_EQ(request.rfind("GET /api/search HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "{\"q\":\"x\"}");
}

// Failures to reach the registry carry the request in their context and read
// as network trouble to the error map.
TEST(Client, TransportFailuresReadAsNetworkTrouble) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;  // nullopt: nothing listens on the port
    };
    for (const Case& c : std::vector<Case>{{"refused", std::nullopt}, {"hang up", std::string()}}) {
        // Declared outside the branch so that it outlives the call, and before the client so that
        // it is destroyed after it.
        std::optional<RawListener> listener;
        std::string base = "http://127.0.0.1:1";
        if (c.answer) {
            listener.emplace(*c.answer);
            base = listener->url();
        }
        RavuClient client(base, std::nullopt, false);
        try {
            client.send_raw("GET", "/health");
            ADD_FAILURE() << c.name;
        } catch (const Error& e) {
            EXPECT_EQ(e.chain().front(), "GET " + base + "/health") << c.name;
            auto hints = hints::error_map::from_error(e.text());
            ASSERT_EQ(hints.size(), 1u) << c.name << ": " << e.text();
            EXPECT_EQ(hints[0].code, "NETWORK") << c.name;
        }
    }
}

// A registry that stops sending midway fails the request as network trouble
// instead of holding the command forever. However short the stall limit, the
// client calls a transfer stalled only once the bytes it moved have aged out
// of libcurl's five-second speed window: some seconds a case, so each case is
// a test of its own.
struct StallCase {
    // Becomes the end of the test's name, where GoogleTest accepts just letters, digits and
    // underscores; names must also differ from each other.
    const char* name;
    std::string answer;
    std::function<void(RavuClient&, const std::filesystem::path& dir)> call;
};

// GoogleTest finds this by argument type when it prints a parameter; without it the case would be
// shown as raw bytes.
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

std::vector<StallCase> stall_cases() {
    // Promises 100000 bytes that do not come. After "partial" the client still waits for 99,993,
    // so it cannot take the answer as complete.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    return {
        {"headers_then_nothing", head,
         [](RavuClient& c, const std::filesystem::path&) { c.send_raw("GET", "/api/packages/a/b/resolve"); }},
        {"part_of_a_tarball_then_nothing", head + "partial",
         [](RavuClient& c, const std::filesystem::path&) { c.get_bytes("/api/packages/a/b/1.0.0/tarball"); }},
        {"part_of_a_stream_then_nothing", head + "partial",
         [](RavuClient& c, const std::filesystem::path& dir) {
             MadeFile stream(dir, "stream", "test");
             c.download_stream("/file", stream);
         }},
    };
}

class StalledTransfer : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledTransfer, FailsAsNetworkTrouble) {
    test::ScopedEnv env;
    env.set("ORIK_RAVU_TEST_STALL_SECONDS", "1");
    test::TempDir dir;
    // The stall keeps the connection open; a close would be noticed at once as a cut-off body and
    // the stall limit would go untested. The client is declared after the listener and so
    // destroyed first, which ends its connection before the listener's thread is joined.
    RawListener listener(GetParam().answer, true);
    RavuClient client(listener.url(), std::nullopt, false);
    try {
        GetParam().call(client, dir.path());
        ADD_FAILURE() << "the call returned";
    } catch (const Error& e) {
        auto hints = hints::error_map::from_error(e.text());
        ASSERT_EQ(hints.size(), 1u) << e.text();
        EXPECT_EQ(hints[0].code, "NETWORK") << e.text();
    }
    // Checked after the call has thrown, when the MadeFile inside it has already been destroyed by
    // the unwinding.
    EXPECT_FALSE(std::filesystem::exists(dir / "stream")) << "a stalled stream leaves no partial file";
}

INSTANTIATE_TEST_SUITE_P(Client, StalledTransfer, ::testing::ValuesIn(stall_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Client, DownloadStreamWritesOnlySuccessBodies) {
    test::FakeRegistry registry;
    registry.on("GET", "/zip", [](const test::RecordedRequest&) {
        test::Reply r = test::Reply::text(200, std::string(100000, 'z'), "application/zip");
        r.headers.push_back({"Content-Disposition", "attachment; filename=\"a.zip\""});
        return r;
    });
    registry.on("GET", "/denied", test::Reply::json(403, {{"error", "no"}}));
    RavuClient client(registry.url(), std::nullopt, false);
    // The process id in the name keeps test processes running side by side out of each other's
    // directory.
    auto dir = std::filesystem::temp_directory_path() / ("orik-client-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    MadeFile a(dir, "a.zip", "test"), b(dir, "b.zip", "test");
    auto got = client.download_stream("/zip", a);
    ASSERT_TRUE(std::holds_alternative<StreamReceived>(got));
    EXPECT_EQ(std::get<StreamReceived>(got).bytes, 100000u);
    EXPECT_EQ(std::get<StreamReceived>(got).content_disposition, "attachment; filename=\"a.zip\"");
    struct stat streamed{};
    // The size is read through the open descriptor, so the check does not depend on the file
    // having its final name yet.
    ASSERT_EQ(::fstat(a.fd(), &streamed), 0);
    EXPECT_EQ(streamed.st_size, 100000);
    auto refused = client.download_stream("/denied", b);
    ASSERT_TRUE(std::holds_alternative<StreamRefused>(refused));
    EXPECT_EQ(std::get<StreamRefused>(refused).status, 403);
    // The 403 body is not written anywhere: the file is not even created when the status is a
    // refusal.
    EXPECT_FALSE(b.made());
    std::filesystem::remove_all(dir);
}

// Every answer's body stops at the cap of what it is for, with the cap named,
// whether it keeps coming, announces its length up front or belongs to a
// redirect that is followed; files a stream had begun are gone again.
TEST(Client, EveryBodyStopsAtItsCap) {
    test::ScopedEnv env;
    // One override, 65536 bytes or 64 KiB, replaces the cap of every kind of answer, while the
    // messages still name the kind each cap is for.
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    test::TempDir dir;
    test::FakeRegistry registry;
    registry.on("GET", "/endless", test::Reply::endless_body());
    registry.on("POST", "/endless", test::Reply::endless_body());
    // Announces 1 << 30 = 1073741824 bytes, so the refusal can come from the length alone, before
    // the body is read.
    registry.on("GET", "/announced", test::Reply::endless_body(1ULL << 30));
    test::Reply refusal = test::Reply::endless_body();
    refusal.status = 500;
    registry.on("GET", "/refused", refusal);
    registry.on("GET", "/at-cap", test::Reply::text(200, std::string(65536, 'x')));
    test::Reply redirect = test::Reply::endless_body();
    // The redirect's own body is the endless part. Its target fits the cap exactly and would
    // succeed, so an error here must come from the body of the redirect.
    redirect.status = 302;
    redirect.headers.push_back({"Location", "/at-cap"});
    registry.on("GET", "/redirect", redirect);
    // With /at-cap this marks the edge: 65536 bytes are accepted and 65537 are refused.
    registry.on("GET", "/past-cap", test::Reply::text(200, std::string(65537, 'x')));
    RavuClient client(registry.url(), std::nullopt, false);
    const std::string url = registry.url();
    BodyReceiver discard = [](std::string_view) {};
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string error;
    };
    // The two streamed cases differ in the cap they name. A successful body falls under the cap
    // the caller passed, while a refusal's body is kept in the answer and so falls under the one
    // for answers held in memory.
    const std::vector<Case> cases = {
        {"JSON answer", [&] { client.send_raw("GET", "/endless"); },
         "reading response from " + url + "/endless: the answer passed the 64 KiB cap for JSON answers"},
        {"multipart answer", [&] { client.post_multipart("/endless", {{.name = "a", .data = "b"}}); },
         "reading response from " + url + "/endless: the answer passed the 64 KiB cap for JSON answers"},
        {"announced length", [&] { client.send_raw("GET", "/announced"); },
         "reading response from " + url + "/announced: the answer announced 1073741824 bytes, past the 64 KiB cap for "
         "JSON answers"},
        {"bytes", [&] { client.get_bytes("/endless"); },
         "reading bytes from " + url + "/endless: the answer passed the 64 KiB cap for answers held in memory"},
        {"one byte past", [&] { client.get_bytes("/past-cap"); },
         "reading bytes from " + url + "/past-cap: the answer announced 65537 bytes, past the 64 KiB cap for answers "
         "held in memory"},
        {"redirect that is followed", [&] { client.get_bytes("/redirect"); },
         "reading bytes from " + url + "/redirect: the answer passed the 64 KiB cap for answers held in memory"},
        {"streamed", [&] { client.get_streamed("/endless", TARBALL_CAP, discard); },
         "reading bytes from " + url + "/endless: the answer passed the 64 KiB cap for package tarballs"},
        {"streamed refusal", [&] { client.get_streamed("/refused", TARBALL_CAP, discard); },
         "reading bytes from " + url + "/refused: the answer passed the 64 KiB cap for answers held in memory"},
        {"stream to a file",
         [&] {
             MadeFile archive(dir.path(), "archive", "test");
             client.download_stream("/endless", archive);
         },
         "streaming " + url + "/endless: the answer passed the 64 KiB cap for downloaded files"},
        {"plain fetch", [&] { fetch_plain(url + "/endless", {}, "agent"); },
         "fetching " + url + "/endless: the answer passed the 64 KiB cap for answers held in memory"},
    };
    for (const Case& c : cases) expect_error(c.call, c.error, c.what);
    EXPECT_FALSE(std::filesystem::exists(dir / "archive"));
    // The cap is still in force here, so the errors above are not a client that refuses
    // everything.
    EXPECT_EQ(client.get_bytes("/at-cap").body.size(), 65536u);
}

TEST(Client, AStreamedBodyGoesOnlyToItsReceiver) {
    test::FakeRegistry registry;
    registry.on("GET", "/file", test::Reply::stream({"one ", "two"}));
    registry.on("GET", "/gone", test::Reply::json(404, {{"error", "no such file"}}));
    RavuClient client(registry.url(), std::nullopt, false);
    std::string received;
    BodyReceiver keep = [&](std::string_view piece) { received += piece; };
    BytesResponse answer = client.get_streamed("/file", DOWNLOAD_CAP, keep);
    EXPECT_EQ(answer.status, 200);
    // The pieces went to the receiver, and the answer does not hold a second copy of them.
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(received, "one two");

    received.clear();
    answer = client.get_streamed("/gone", DOWNLOAD_CAP, keep);
    EXPECT_EQ(answer.status, 404);
    // An error body is returned in the answer and kept from the receiver, so a caller writing to a
    // file does not store a 404 message as its content.
    EXPECT_EQ(answer.body, R"({"error":"no such file"})");
    EXPECT_EQ(received, "");

    // What the receiver throws reaches the caller as it was thrown.
    BodyReceiver refuse = [](std::string_view) { throw Error("disk full"); };
    // The text must match without a "reading bytes from" in front: a receiver's own failure is not
    // presented as a failure of the transfer.
    expect_error([&] { client.get_streamed("/file", DOWNLOAD_CAP, refuse); }, "disk full");
}

}  // namespace
}  // namespace orik
