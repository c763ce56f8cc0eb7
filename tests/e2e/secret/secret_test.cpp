// secret set/list/rm: values go out once and are never printed.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Runs the secret commands against a scripted fake registry and checks both ends: the requests
// that arrived, and the status, output and error text of the run. Where a request is expected, the
// route's reply is scripted first or the case is handed to expect_forwarded. Input that is
// unreadable or misused must stop the command before it contacts the registry.
class SecretVerbs : public RegistryTest {};

struct ValueCase {
    std::vector<std::string> args;
    std::string stdin_data;
    // An argument wins over standard input and goes out byte for byte, even when empty. Without
    // one, standard input is sent minus its trailing CR and LF characters: "s3cr3t-value\r\n\n"
    // becomes "s3cr3t-value", while "  spaced out\t \n" keeps its final tab and space.
    std::string sent;  // the value the registry must receive
};

TEST_F(SecretVerbs, SetTakesTheValueFromTheArgumentOrStandardInput) {
    const std::vector<ValueCase> cases = {
        {{"API_KEY", "v-1"}, "ignored", "v-1"},
        {{"API_KEY", "line\n"}, "", "line\n"},
        {{"API_KEY", ""}, "ignored", ""},
        {{"API_KEY"}, "s3cr3t-value\r\n\n", "s3cr3t-value"},
        {{"API_KEY"}, "  spaced out\t \n", "  spaced out\t "},
        {{"API_KEY"}, "\n\nmulti\nline\r\n", "\n\nmulti\nline"},
        {{"API_KEY"}, "", ""},
    };
    registry.on("POST", "/api/pages/alice/notes/secrets", Reply::json(201, {{"ok", true}}));
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // The route stays scripted for the whole loop; only the recorded requests are dropped, so
        // the count of one below belongs to this case.
        registry.clear_requests();
        std::vector<std::string> args = {"secret", "set", "alice/notes"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = env.run(args, c.stdin_data);
        ASSERT_EQ(r.status, 0) << r.err;
        auto reqs = registry.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].target, "/api/pages/alice/notes/secrets");
        EXPECT_EQ(reqs[0].body, dump_compact(Json{{"name", "API_KEY"}, {"value", c.sent}}));
        // An empty string is found at position 0 of any text, so the search would fail for an
        // empty value.
        if (!c.sent.empty()) {
            EXPECT_EQ(r.out.find(c.sent), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find(c.sent), std::string::npos) << r.err;
        }
    }
}

struct AnswerCase {
    Json answer;
    // What the command must report for that answer. Only a JSON true counts as updated, so the
    // string "true" gives false; count is passed on whatever its type, and is null when absent.
    Json data;
    std::string message;
};

TEST_F(SecretVerbs, SetPrintsTheNameAndNeverTheAnswer) {
    const std::vector<AnswerCase> cases = {
        {{{"updated", true}, {"count", 3}, {"value", "leaked?"}},
         {{"ok", true}, {"name", "K"}, {"updated", true}, {"count", 3}},
         "secret 'K' updated (value not echoed)"},
        {Json::object(), {{"ok", true}, {"name", "K"}, {"updated", false}, {"count", nullptr}},
         "secret 'K' set (value not echoed)"},
        {{{"updated", "true"}, {"count", "many"}, {"hints", {{{"code", "X"}, {"message", "m"}}}}},
         {{"ok", true}, {"name", "K"}, {"updated", false}, {"count", "many"}},
         "secret 'K' set (value not echoed)"},
        {Json::array(), {{"ok", true}, {"name", "K"}, {"updated", false}, {"count", nullptr}},
         "secret 'K' set (value not echoed)"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        registry.on("POST", "/api/pages/alice/notes/secrets", Reply::json(200, c.answer));
        RunResult r = env.run({"secret", "set", "alice/notes", "K", "v", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        Json hint = {{"level", "info"}, {"code", "SECRET_SET"}, {"message", c.message}};
        // Comparing the whole object proves that nothing else got through: neither the "value"
        // field of the first answer nor the "hints" of the third.
        EXPECT_EQ(r.out_json(), (Json{{"status", "ok"}, {"data", c.data}, {"hints", {hint}}}));
    }
}

TEST_F(SecretVerbs, ListAndRmForwardTheAnswer) {
    const Json listing = {{"secrets", {{{"name", "K"}, {"updated_at", "2024-01-01"}}}}, {"count", 1}};
    // Only the first slash separates owner and page: "al ice/no/tes" becomes "al%20ice/no%2Ftes".
    // A name without a slash stays one segment.
    const std::vector<RouteCase> cases = {
        {{"secret", "list", "alice/notes"}, "GET", "/api/pages/alice/notes/secrets", std::nullopt},
        {{"secret", "list", "bare slug"}, "GET", "/api/pages/bare%20slug/secrets", std::nullopt},
        {{"secret", "rm", "alice/notes", "MY KEY"}, "DELETE", "/api/pages/alice/notes/secrets/MY%20KEY", std::nullopt},
        {{"secret", "rm", "al ice/no/tes", "a/b"}, "DELETE", "/api/pages/al%20ice/no%2Ftes/secrets/a%2Fb",
         std::nullopt},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c, listing);
}

TEST_F(SecretVerbs, RegistryRefusalsAreErrors) {
    const Json too_big = {{"error", "secret value too large"}};
    registry.on("POST", "/api/pages/alice/notes/secrets", Reply::json(500, too_big));
    expect_refused(env.run({"secret", "set", "alice/notes", "K", "--json"}, "my-secret-value"), 500, too_big);
    // Repeated without --json, because the plain error text is a separate output that could also
    // repeat the value.
    RunResult human = env.run({"secret", "set", "alice/notes", "K"}, "my-secret-value");
    EXPECT_EQ(human.err.find("my-secret-value"), std::string::npos) << human.err;

    const Json unauth = {{"error", "login required"}};
    registry.on("GET", "/api/pages/alice/notes/secrets", Reply::json(401, unauth));
    expect_refused(env.run({"secret", "list", "alice/notes", "--json"}), 401, unauth);
}

TEST_F(SecretVerbs, UnreadableStandardInputSendsNothing) {
    // The bytes FF and FE cannot occur in UTF-8. The readable prefix before them must be neither
    // sent nor quoted in the error.
    RunResult r = env.run({"secret", "set", "alice/notes", "K", "--json"}, "ok-prefix\xFF\xFEtail\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "reading secret value from stdin: stream did not contain valid UTF-8");
    EXPECT_EQ(r.err.find("ok-prefix"), std::string::npos);
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(SecretVerbs, UsageErrorsSendNothing) {
    // Covers missing arguments, one argument too many, and "get", which is refused as a verb.
    const std::vector<std::vector<std::string>> lines = {
        {"secret", "set", "alice/notes"}, {"secret", "set"},           {"secret", "rm", "alice/notes"},
        {"secret", "list"},               {"secret", "get", "a/b", "K"}, {"secret", "set", "a/b", "K", "v", "extra"},
    };
    for (const auto& line : lines) expect_usage_error(line, "", "value");
}

}  // namespace
}  // namespace orik::test
