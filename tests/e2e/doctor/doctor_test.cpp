// doctor: the resolved setup, the health and identity probes, and what each
// finding advises. Only an unloadable configuration fails the command.
#include <gtest/gtest.h>

#include "support/hint_json.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

const char* OPTED_OUT = "off (opted out via DO_NOT_TRACK / ORIK_RAVU_NO_TELEMETRY)";
// The message, the advice and the command are separate parts of a hint. HumanForm prints this same
// one as three lines: the message, the advice after "->" and the command after "$".
const Json NO_TOKEN_HINT = with_cmd(hint("warn", "NO_TOKEN", "no API token found",
                                    "inside an Orik container this is normally read from /var/run/orik/api-key"),
                               "orik-wiki auth token --set <TOKEN>");
const Json NETWORK = hint("error", "NETWORK", "could not reach the registry", "check connectivity and ORIK_RAVU_REGISTRY");
// The status ends up inside the message, so 401 gives "/auth/me returned 401". A rejected token is
// a warning, while an unreachable or unhealthy registry is an error.
Json token_rejected(int status) {
    return with_cmd(hint("warn", "TOKEN_REJECTED", "/auth/me returned " + std::to_string(status),
                         "the token may be invalid for this registry"),
                    "orik-wiki auth token --set <TOKEN>");
}

class Doctor : public RegistryTest {
protected:
    // These checks use EXPECT because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns Json. After a failure the caller therefore still goes on
    // with whatever was parsed.
    Json doctor() {
        RunResult r = env.run({"doctor", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["status"], "ok") << r.out;
        return r.out_json();
    }
    // The fields that describe the setup, in their order.
    Json setup(bool token, const char* source, const char* telemetry, const std::string& url) const {
        // insecure_tls and platform are constants here, so the result only fits a run without
        // ORIK_RAVU_INSECURE on linux-x64.
        return {{"registry", url},           {"token_present", token},
                {"token_source", source},    {"insecure_tls", false},
                {"config_path", env.config_path().string()}, {"platform", "linux-x64"},
                {"telemetry", telemetry}};
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& r : registry.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
};

TEST_F(Doctor, ReportsTheSetupAndEachProbe) {
    // Without `token` the variable stays unset. Without `me` no identity reply is registered for
    // the row; those are the rows that expect no identity request.
    struct Case {
        const char* name;
        std::optional<std::string> token;
        Reply health;
        std::optional<Reply> me;
        Json health_data, auth_data, hints;
    };
    // The report picks out service and version and adds its own "ok": the first row's reply also
    // has a "db" field, which must not show up.
    const Json healthy = {{"ok", true}, {"service", "ravu"}, {"version", "2.4.0"}};
    // The identity rows fix how "user" is found. A body without that key is taken whole as the
    // user, but a key that is present wins even when it is null. A health reply of 200 counts as
    // ok even if its body is the plain text "OK"; service and version are then null.
    const std::vector<Case> cases = {
        {"no token", std::nullopt, Reply::json(200, {{"service", "ravu"}, {"version", "2.4.0"}, {"db", "up"}}),
         std::nullopt, healthy, {{"ok", false}, {"reason", "no token"}}, Json::array({NO_TOKEN_HINT})},
        {"accepted token", "tok-123456789", Reply::json(200, {{"service", "ravu"}, {"version", "2.4.0"}}),
         Reply::json(200, {{"user", {{"login", "alice"}}}, {"scopes", {"read"}}}), healthy,
         {{"ok", true}, {"user", {{"login", "alice"}}}}, Json::array()},
        {"identity without user", "tok-123456789", Reply::json(200, {{"service", "ravu"}, {"version", "2.4.0"}}),
         Reply::json(200, {{"login", "alice"}}), healthy, {{"ok", true}, {"user", {{"login", "alice"}}}},
         Json::array()},
        {"user null", "tok-123456789", Reply::json(200, {{"service", "ravu"}, {"version", "2.4.0"}}),
         Reply::json(200, {{"user", nullptr}}), healthy, {{"ok", true}, {"user", nullptr}}, Json::array()},
        {"rejected token", "tok-123456789", Reply::json(200, {{"service", "ravu"}, {"version", "2.4.0"}}),
         Reply::json(401, {{"error", "bad token"}}), healthy, {{"ok", false}, {"http_status", 401}},
         Json::array({token_rejected(401)})},
        // The identity probe still runs when the registry reports itself unhealthy.
        {"unhealthy", "tok-123456789", Reply::json(503, {{"error", "maintenance"}}),
         Reply::json(200, {{"user", "alice"}}), {{"ok", false}, {"http_status", 503}}, {{"ok", true}, {"user", "alice"}},
         Json::array({hint("error", "REGISTRY_UNHEALTHY", "/health returned 503", "check the registry URL")})},
        {"health without fields", std::nullopt, Reply::text(200, "OK"), std::nullopt,
         {{"ok", true}, {"service", nullptr}, {"version", nullptr}}, {{"ok", false}, {"reason", "no token"}},
         Json::array({NO_TOKEN_HINT})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the recorded requests are dropped. Replies registered by earlier rows stay, so an
        // /auth/me answer may still exist in the last row, and sent() is what proves that nobody
        // asked for it.
        registry.clear_requests();
        // Rows without a token must not inherit one: the last row has none and follows several
        // that set it.
        env.unset("ORIK_RAVU_TOKEN");
        if (c.token) env.set("ORIK_RAVU_TOKEN", *c.token);
        registry.on("GET", "/health", c.health);
        if (c.me) registry.on("GET", "/auth/me", *c.me);

        Json data = setup(c.token.has_value(), c.token ? "env:ORIK_RAVU_TOKEN" : "none", OPTED_OUT, registry.url());
        data["health"] = c.health_data;
        data["auth"] = c.auth_data;
        Json expected = {{"status", "ok"}, {"data", data}};
        // A run without findings leaves the "hints" key out altogether. As the whole document is
        // compared, an empty array in the output would fail.
        if (!c.hints.empty()) expected["hints"] = c.hints;
        EXPECT_EQ(doctor(), expected);

        // Health comes first in each row, and the identity probe follows whenever there is a
        // token, including the row where health answered 503.
        std::vector<std::string> requests = {"GET /health"};
        if (c.token) requests.push_back("GET /auth/me");
        EXPECT_EQ(sent(), requests);
        if (c.token) {
            // With a token the last request is the identity probe, which must carry the token as a
            // bearer credential.
            EXPECT_EQ(registry.requests().back().header("authorization"), "Bearer " + *c.token);
        }
    }
}

TEST_F(Doctor, TelemetryTextFollowsTheOptOutAndTheToken) {
    env.unset("ORIK_RAVU_NO_TELEMETRY");
    registry.on("GET", "/health", Reply::json(200, {{"service", "ravu"}}));
    registry.on("GET", "/auth/me", Reply::json(200, {{"user", "alice"}}));
    // Gives a telemetry request an answer in the rows where reporting is on. The test reads only
    // the text and does not check that one is sent.
    registry.on("POST", "/api/telemetry", Reply::json(200, Json::object()));
    struct Case {
        std::vector<std::pair<std::string, std::string>> vars;
        const char* text;
    };
    // An opt-out beats both other states: it hides the "on" text when a token is set and the "no
    // token" text when none is. DO_NOT_TRACK=0 does not count as opting out.
    const std::vector<Case> cases = {
        {{}, "off (no token; anonymous usage is never reported)"},
        {{{"ORIK_RAVU_TOKEN", "tok"}}, "on: one authenticated invoke/day (opt out: DO_NOT_TRACK=1)"},
        {{{"ORIK_RAVU_TOKEN", "tok"}, {"DO_NOT_TRACK", "1"}}, OPTED_OUT},
        {{{"ORIK_RAVU_NO_TELEMETRY", "yes"}}, OPTED_OUT},
        {{{"ORIK_RAVU_TOKEN", "tok"}, {"DO_NOT_TRACK", "0"}},
         "on: one authenticated invoke/day (opt out: DO_NOT_TRACK=1)"},
    };
    for (const Case& c : cases) {
        // All three are cleared so that a row sees only its own settings. The setup test expects
        // the opted-out text without setting anything, so the starting environment would otherwise
        // hide the other texts.
        for (const char* name : {"ORIK_RAVU_TOKEN", "DO_NOT_TRACK", "ORIK_RAVU_NO_TELEMETRY"}) env.unset(name);
        for (const auto& [k, v] : c.vars) env.set(k, v);
        EXPECT_EQ(doctor()["data"]["telemetry"], c.text);
    }
}

TEST_F(Doctor, AnUnreachableRegistryIsReportedNotFatal) {
    std::string url;
    {
        // The server is destroyed at the end of this block while its address lives on in `url`,
        // which leaves an address where nothing listens any more.
        FakeRegistry gone;
        url = gone.url();
    }
    env.use_registry(url);
    env.set("ORIK_RAVU_TOKEN", "tok-123456789");
    Json out = doctor();
    const Json& data = out["data"];
    EXPECT_EQ(data["health"]["ok"], false);
    EXPECT_EQ(data["auth"]["ok"], false);
    for (const char* probe : {"health", "auth"}) {
        std::string error = data[probe]["error"];
        EXPECT_NE(error.find("error trying to connect"), std::string::npos) << error;
    }
    EXPECT_EQ(out["hints"], Json::array({NETWORK})) << "the identity probe's failure shows only in \"auth\"";
}

// A "client" object takes the place of "health" and "auth" in the report. The registry address is
// still shown, and the client's error is repeated word for word as the message of the only hint.
TEST_F(Doctor, AClientThatCannotBeBuiltSkipsTheProbes) {
    env.use_registry("https://mirror.orik-wiki.net");
    env.set("ORIK_RAVU_TOKEN", "tok-123456789");
    Json out = doctor();
    Json data = out["data"];
    std::string error = data["client"]["error"];
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // text is left open and reused from `error` in the comparisons below.
    EXPECT_EQ(error.rfind("'mirror.orik-wiki.net' is a DEAD registry mirror", 0), 0u) << error;
    EXPECT_EQ(data["client"], (Json{{"ok", false}, {"error", error}}));
    EXPECT_FALSE(data.contains("health"));
    EXPECT_FALSE(data.contains("auth"));
    EXPECT_EQ(data["registry"], "https://mirror.orik-wiki.net");
    EXPECT_EQ(out["hints"], Json::array({hint("error", "CLIENT_BUILD_FAILED", error)}));
}

TEST_F(Doctor, ATokenWithheldFromAnUntrustedHostIsNotCalledInvalid) {
    FakeRegistry untrusted("127.0.0.2");
    untrusted.on("GET", "/health", Reply::json(200, {{"service", "ravu"}, {"version", "2.4.0"}}));
    env.use_registry(untrusted.url());
    env.set("ORIK_RAVU_TOKEN", "tok-123456789");
    RunResult r = env.run({"doctor", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = parse_or_discarded(r.out);
    EXPECT_EQ(out["data"]["token_present"], true);
    EXPECT_EQ(out["data"]["auth"], (Json{{"ok", false}, {"reason", "token withheld: registry host is not trusted"}}));
    EXPECT_EQ(out["hints"],
              Json::array({hint("warn", "TOKEN_WITHHELD",
                         "registry host '127.0.0.2' is not trusted, so the token was not sent and not checked",
                         "set ORIK_RAVU_TRUSTED_REGISTRY_HOSTS=127.0.0.2 if you trust it")}));
    // ASSERT, because the next lines index the first request.
    ASSERT_EQ(untrusted.requests().size(), 1u) << "no identity probe without the token";
    EXPECT_EQ(untrusted.requests()[0].target, "/health");
    EXPECT_FALSE(untrusted.requests()[0].header("authorization"));
    EXPECT_NE(r.err.find("withholding your auth token"), std::string::npos);

    // Trusted on request, the token goes out and is checked.
    env.set("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS", "127.0.0.2");
    untrusted.on("GET", "/auth/me", Reply::json(401, {{"error", "bad token"}}));
    // This hint needs an answer from /auth/me, so it shows that the identity probe now runs. The
    // /health reply registered above is still in force.
    EXPECT_EQ(doctor()["hints"], Json::array({token_rejected(401)}));
}

TEST_F(Doctor, OnlyAnUnloadableConfigurationFails) {
    // The first text is cut off in the middle of a value. The second is complete but repeats a
    // key, which is refused rather than settled by taking one of the two values.
    for (const std::string config : {"{\"registry_url\": ", R"({"insecure": true, "insecure": false})"}) {
        SCOPED_TRACE(config);
        env.write_config(config);
        RunResult r = env.run({"doctor", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_json()["status"], "error");
        // A file that cannot be loaded must be left as it was, not rewritten or reset.
        EXPECT_EQ(env.read_config(), config);
    }
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(Doctor, HumanForm) {
    registry.on("GET", "/health", Reply::json(503, Json::object()));
    env.set("ORIK_RAVU_INSECURE", "1");
    RunResult r = env.run({"doctor"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --json standard output is still JSON, but it is the bare data object without the
    // "status" and "hints" around it; the hints go to standard error.
    Json data = parse_or_discarded(r.out);
    EXPECT_EQ(data["insecure_tls"], true);
    EXPECT_EQ(data["health"], (Json{{"ok", false}, {"http_status", 503}}));
    // The exact comparison also fixes the order, health before token, and that level "warn" is
    // printed as "warning".
    EXPECT_EQ(r.err,
              "error [REGISTRY_UNHEALTHY]: /health returned 503\n  -> check the registry URL\n"
              "warning [NO_TOKEN]: no API token found\n"
              "  -> inside an Orik container this is normally read from /var/run/orik/api-key\n"
              "  $ orik-wiki auth token --set <TOKEN>\n");
}

}  // namespace
}  // namespace orik::test
