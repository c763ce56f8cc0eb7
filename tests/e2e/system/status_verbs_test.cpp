// whoami, status, health and api against the fake registry.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

// The fixture adds nothing of its own; it names the suite and takes `registry`, the fake server,
// and `env`, which runs the CLI against it, from RegistryTest.
class StatusVerbs : public RegistryTest {};

// Both forms are compared byte for byte, so indentation and the final newline count as output.
// With --json the reply sits under "data" beside a "status"; without it the reply body is printed
// bare.
TEST_F(StatusVerbs, HealthPrintsTheBodyAsOkEnvelope) {
    registry.on("GET", "/health", Reply::json(200, {{"ok", true}}));
    RunResult r = env.run({"health", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"status\": \"ok\",\n  \"data\": {\n    \"ok\": true\n  }\n}\n");
    EXPECT_EQ(r.err, "");

    RunResult human = env.run({"health"});
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(human.out, "{\n  \"ok\": true\n}\n");
}

// A reply without a body still has to yield data, so the HTTP status stands in for it: {"status":
// 200}. A failure leaves stdout empty and puts its envelope on stderr, so a script reading stdout
// sees no half result.
TEST_F(StatusVerbs, HealthWithEmptyBodyAndFailures) {
    registry.on("GET", "/health", Reply::empty(200));
    RunResult r = env.run({"--json", "health"});
    EXPECT_EQ(r.out_json()["data"], (Json{{"status", 200}}));

    // Registering the route again replaces the earlier reply. The HTML body is not JSON, so it is
    // expected back as text under "raw".
    registry.on("GET", "/health", Reply::text(502, "<html>down</html>", "text/html"));
    r = env.run({"health", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    Json e = r.err_json();
    EXPECT_EQ(e["status"], "error");
    EXPECT_EQ(e["data"], (Json{{"http_status", 502}, {"response", {{"raw", "<html>down</html>"}}}}));
    EXPECT_EQ(e["hints"][0]["code"], "REGISTRY_UNAVAILABLE");
}

TEST_F(StatusVerbs, UnreachableRegistryIsANetworkError) {
    // Port 1 on loopback is expected to have no listener, so the connection fails before any HTTP
    // status exists.
    env.use_registry("http://127.0.0.1:1");
    RunResult r = env.run({"health", "--json"});
    EXPECT_EQ(r.status, 1);
    Json e = r.err_json();
    EXPECT_EQ(e["hints"][0]["code"], "NETWORK");
    // rfind(prefix, 0) == 0 is a starts-with test. The text after the prefix comes from the failed
    // connection and can vary, so it is left unchecked.
    EXPECT_EQ(e["data"]["error"].get<std::string>().rfind("GET http://127.0.0.1:1/health: ", 0), 0u) << r.err;
}

TEST_F(StatusVerbs, RequestsCarryTheClientHeaders) {
    registry.on("GET", "/health", Reply::json(200, Json::object()));
    env.set("ORIK_RAVU_TOKEN", "tok-1");
    ASSERT_EQ(env.run({"health"}).status, 0);
    auto reqs = registry.requests_to("GET", "/health");
    // This must be an ASSERT: with no request recorded, reqs[0] below would read past the end of
    // the vector.
    ASSERT_EQ(reqs.size(), 1u);
    // The version is spelled out here and again in VersionAndUsageErrors, so both must change with
    // it. The platform value on the next line ties this test to an x64 Linux build.
    EXPECT_EQ(reqs[0].header("User-Agent"), "orik-wiki-cli/1.0.82");
    EXPECT_EQ(reqs[0].header("X-Orik-Platform"), "linux-x64");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
}

TEST(TokenTrust, UntrustedHostGetsNoTokenAndAWarning) {
    FakeRegistry untrusted("127.0.0.2");
    untrusted.on("GET", "/health", Reply::json(200, Json::object()));
    CliEnv env;
    env.use_registry(untrusted.url());
    env.set("ORIK_RAVU_TOKEN", "tok");
    RunResult r = env.run({"health"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "warning: registry host '127.0.0.2' is not a trusted Orik host: withholding your auth token. Set "
              "ORIK_RAVU_TRUSTED_REGISTRY_HOSTS=127.0.0.2 to allow it.\n");
    EXPECT_FALSE(untrusted.requests().at(0).header("Authorization"));

    env.set("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS", "a, 127.0.0.2 ");
    r = env.run({"health"});
    EXPECT_EQ(r.err, "");
    // Requests pile up in order over both runs: index 0 is the run without trust, index 1 the run
    // with it.
    EXPECT_EQ(untrusted.requests().at(1).header("Authorization"), "Bearer tok");
}

// No reply is registered for /api/status at first, and the CLI treats that as a feature the server
// lacks: exit 0 and a warning. The same path answering 404 with a JSON error is a real failure and
// exits 1.
TEST_F(StatusVerbs, StatusRouteMissingIsUnavailable) {
    RunResult r = env.run({"status", "--json"});
    EXPECT_EQ(r.status, 0);
    Json out = r.out_json();
    EXPECT_EQ(out["status"], "unavailable");
    EXPECT_EQ(out["data"], (Json{{"endpoint", "/api/status"}}));
    EXPECT_EQ(out["hints"][0]["code"], "ENDPOINT_NOT_YET_AVAILABLE");

    RunResult human = env.run({"status"});
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(human.err,
              "warning [ENDPOINT_NOT_YET_AVAILABLE]: the /api/status rollup is not live on this registry yet\n"
              "  -> use `orik-wiki discover popular` or per-page `orik-wiki pr list <slug>` for now\n");

    registry.on("GET", "/api/status", Reply::json(404, {{"error", "gone"}, {"code", "NOT_FOUND"}}));
    EXPECT_EQ(env.run({"status"}).status, 1);
}

// Two replies are merged: the list from /api/me/orgs replaces "old" from /auth/me. An org may be a
// plain string or an object with a slug, and the username "a1" is preferred to the name "ann".
TEST_F(StatusVerbs, WhoamiMergesOrgsAndNamesTheUser) {
    registry.on("GET", "/auth/me", Reply::json(200, {{"user", {{"name", "ann"}, {"username", "a1"}}}, {"orgs", {"old"}}}));
    registry.on("GET", "/api/me/orgs", Reply::json(200, {{"orgs", {"acme", {{"slug", "beta"}}}}}));
    RunResult r = env.run({"whoami", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["data"]["orgs"], (Json{"acme", {{"slug", "beta"}}}));
    EXPECT_EQ(out["hints"][0]["message"], "authenticated as a1; member of 2 org(s): acme, beta");

    // A failing orgs request must not spoil the answer. The username is a number here and the name
    // lies outside "user", so neither is used and the message falls back to "you".
    registry.on("GET", "/api/me/orgs", Reply::json(500, {{"error", "boom"}}));
    registry.on("GET", "/auth/me", Reply::json(200, {{"user", {{"username", 7}}}, {"name", "ann"}}));
    out = env.run({"whoami", "--json"}).out_json();
    EXPECT_EQ(out["hints"][0]["message"], "authenticated as you; no org memberships");
}

// The method is given as "delete" and must arrive as DELETE, while the body must arrive exactly as
// typed.
TEST_F(StatusVerbs, ApiSendsTheChosenMethodAndBody) {
    registry.on("DELETE", "/api/shortcuts/x", Reply::empty(204));
    RunResult r = env.run({"api", "-X", "delete", "/api/shortcuts/x", "--body", "[1,\"a\"]", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"], (Json{{"status", 204}}));
    auto reqs = registry.requests_to("DELETE", "/api/shortcuts/x");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "[1,\"a\"]");

    RunResult bad = env.run({"api", "/x", "--body", "{", "--json"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err_json()["data"]["error"].get<std::string>().rfind("--body must be valid JSON: ", 0), 0u);

    RunResult method = env.run({"api", "-X", "GE T", "/x", "--json"});
    EXPECT_EQ(method.status, 1);
    EXPECT_NE(method.err.find("invalid HTTP method"), std::string::npos);
    // The one request is the DELETE above, so this count has to be checked before the /missing
    // call below adds another.
    EXPECT_EQ(registry.requests().size(), 1u) << "nothing is sent for bad input";

    registry.on("GET", "/missing", Reply::json(404, {{"error", "nope"}}));
    RunResult nf = env.run({"api", "/missing", "--json"});
    EXPECT_EQ(nf.status, 1);
    EXPECT_EQ(nf.err_json()["data"]["http_status"], 404);
}

TEST_F(StatusVerbs, OddBodiesArePrintedAsTextNeverACrash) {
    // 50,000 nested arrays would exhaust the stack of a parser that recurses without a limit.
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    struct Case {
        const char* name;
        std::string body;
        Json data;
    };
    const std::vector<Case> cases = {
        {"html", "<html>hi</html>", {{"raw", "<html>hi</html>"}}},
        {"blank", " \n", {{"raw", " \n"}}},
        {"cut short", "{\"a\": [1,", {{"raw", "{\"a\": [1,"}}},
        {"bad utf-8", "\"a\xff\"", Json("a\xEF\xBF\xBD")},
        {"nested too deep", deep, {{"raw", deep}}},
    };
    // What cannot be parsed is kept whole under "raw" and still exits 0. The stray byte 0xFF is
    // the exception: that string parses, with the byte replaced by U+FFFD, EF BF BD in UTF-8.
    for (const Case& c : cases) {
        registry.on("GET", "/odd", Reply::text(200, c.body, "application/json"));
        RunResult r = env.run({"api", "/odd", "--json"});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out_json()["data"], c.data) << c.name;
    }

    // The same nesting in --body is an error, since it would be sent on as JSON. Its 100,000
    // characters still fit in one argument, which Linux limits to 128 KiB.
    RunResult bad = env.run({"api", "-X", "POST", "/odd", "--body", deep, "--json"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err_json()["data"]["error"], "--body must be valid JSON: nested deeper than 128 levels");
    EXPECT_TRUE(registry.requests_to("POST", "/odd").empty());
}

TEST_F(StatusVerbs, AReaderThatHangsUpEndsTheProcessQuietly) {
    // 4 MiB is far more than a pipe holds by default, so the CLI is still writing when head has
    // taken its one byte and gone.
    registry.on("GET", "/big", Reply::json(200, Json{{"text", std::string(4 << 20, 'x')}}));
    // The shell ignores SIGPIPE, and its children inherit that; the process
    // must still end at the first write to the closed pipe.
    RunResult r = env.run_program("/bin/bash", {"-c", "trap '' PIPE; \"$0\" api /big | /usr/bin/head -c 1 >/dev/null; "
                                                      "echo \"status=${PIPESTATUS[0]}\"",
                                                binary_path()});
    // 141 is 128 + 13, the shell's way of reporting death by SIGPIPE. PIPESTATUS[0] is the CLI's
    // own status rather than head's, and $0 in the script is the argument after it, the binary's
    // path.
    EXPECT_EQ(r.out, "status=141\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(StatusVerbs, BrokenConfigFailsBeforeAnyRequest) {
    env.write_config("{\"registry_url\": 5}");
    RunResult r = env.run({"health", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["status"], "error");
    // Many JSON parsers silently keep one of two equal keys; here the repeat has to be refused and
    // named.
    env.write_config("{\"api_token\": \"a\", \"api_token\": \"b\"}");
    r = env.run({"whoami", "--json"});
    EXPECT_EQ(r.status, 1);
    std::string error = r.err_json()["data"]["error"];
    EXPECT_TRUE(error.starts_with("Failed to parse config at ")) << error;
    EXPECT_TRUE(error.ends_with("config.json: duplicate field `api_token`")) << error;
    // Covers both runs: the config is read and rejected before anything goes to the registry.
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(StatusVerbs, VersionAndUsageErrors) {
    for (const char* flag : {"-v", "--version", "-V"}) {
        RunResult r = env.run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "orik-wiki 1.0.82\n");
    }
    // Usage errors exit with 2, apart from the 1 of a failed command. The version flag is accepted
    // alone but not after a verb.
    EXPECT_EQ(env.run({"whoami", "-v"}).status, 2);
    EXPECT_EQ(env.run({"api"}).status, 2);
    EXPECT_EQ(env.run({"--json", "--json", "health"}).status, 2);
    registry.on("GET", "/health", Reply::json(200, Json::object()));
    // --json may stand once before the verb and once after it; the line above repeats it on the
    // same side, which is refused.
    EXPECT_EQ(env.run({"--json", "health", "--json"}).status, 0);
}

}  // namespace
}  // namespace orik::test
