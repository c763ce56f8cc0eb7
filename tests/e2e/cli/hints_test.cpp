// Registry bodies turning into hint lines, end to end through `api`.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

// Scripted registry replies go through the real command line, and the tests check the exit status,
// both output streams and the hints made from each reply. A test first registers replies on
// `registry`, then runs the program through `env`; both come from the base fixture. A success
// prints its data on stdout and a failure on stderr. With `--json` the hints sit inside the
// printed envelope, while without it they follow as text lines on stderr.
class HintLines : public RegistryTest {};

// One hint repeats the top-level code and the other brings a new one, so a single body exercises
// both dropping and keeping. The JSON and human tests share it and must agree on the result.
const Json FORK_BODY = {
    {"error", "fork exists"},
    {"code", "FORK_EXISTS"},
    {"data", {{"owner", "ann"}, {"slug", "tool"}}},
    {"hints",
     {{{"code", "FORK_EXISTS"}, {"message", "the registry's own wording"}},
      {{"code", "OPEN_PR"}, {"level", "info"}, {"message", "open a PR instead"}, {"cmd", "orik-wiki pr create ann/tool"}}}}};

TEST_F(HintLines, RegistryErrorCodeInJsonMode) {
    registry.on("POST", "/api/pages/ann/tool/fork", Reply::json(409, FORK_BODY));
    RunResult r = env.run({"api", "-X", "POST", "/api/pages/ann/tool/fork", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    Json e = r.err_json();
    EXPECT_EQ(e["status"], "error");
    // The response is kept whole, including the twin hint; dropping duplicates touches only the
    // envelope's own `hints` list.
    EXPECT_EQ(e["data"], (Json{{"http_status", 409}, {"response", FORK_BODY}}));
    // The table's hint stands for the code; the body's twin is dropped, its new code follows.
    EXPECT_EQ(e["hints"], Json::array({
                              {{"level", "warn"},
                               {"code", "FORK_EXISTS"},
                               {"message", "you already have a fork at ann/tool"},
                               {"action", "edit it, or open it when ready: page visibility ann/tool public"}},
                              {{"level", "info"},
                               {"code", "OPEN_PR"},
                               {"message", "open a PR instead"},
                               {"cmd", "orik-wiki pr create ann/tool"}},
                          }));
}

TEST_F(HintLines, RegistryErrorCodeInHumanMode) {
    registry.on("POST", "/api/pages/ann/tool/fork", Reply::json(409, FORK_BODY));
    RunResult r = env.run({"api", "-X", "POST", "/api/pages/ann/tool/fork"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    Json data = {{"http_status", 409}, {"response", FORK_BODY}};
    // Stderr starts with the data, indented by two, and then the hints in the same order as in
    // JSON mode. Level "warn" prints as "warning" and "info" as "hint"; an action gets "  -> " and
    // a command "  $ ".
    EXPECT_EQ(r.err, data.dump(2) +
                         "\n"
                         "warning [FORK_EXISTS]: you already have a fork at ann/tool\n"
                         "  -> edit it, or open it when ready: page visibility ann/tool public\n"
                         "hint [OPEN_PR]: open a PR instead\n"
                         "  $ orik-wiki pr create ann/tool\n");
}

TEST_F(HintLines, UnknownCodeKeepsTheStatusAdviceAndTheServerHint) {
    Json body = {{"error", "mode must be light or dark"},
                 {"code", "BAD_COLOR_MODE"},
                 {"data", {{"allowed", {"light", "dark"}}}},
                 {"hint", "see the theme docs"}};
    registry.on("PUT", "/x", Reply::json(403, body));
    RunResult r = env.run({"api", "-X", "PUT", "/x"});
    EXPECT_EQ(r.status, 1);
    // The printed data comes first and is cut off here. Its `"error":` key cannot match, because a
    // quote follows the word there, not a space and bracket. The `allowed` list turns into "use
    // one of: light, dark", ahead of the advice for status 403.
    EXPECT_EQ(r.err.substr(r.err.find("error [")),
              "error [BAD_COLOR_MODE]: mode must be light or dark\n"
              "  -> use one of: light, dark\n"
              "error [FORBIDDEN]: mode must be light or dark\n"
              "  -> check that your token's user owns or can manage the target, or is an org member\n"
              "hint [SERVER_HINT]: see the theme docs\n");

    // The same registered reply serves this second run. Comparing only the codes, as an array,
    // still pins their order.
    Json e = env.run({"api", "-X", "PUT", "/x", "--json"}).err_json();
    Json codes = Json::array();
    for (const Json& h : e["hints"]) codes.push_back(h["code"]);
    EXPECT_EQ(codes, Json::array({"BAD_COLOR_MODE", "FORBIDDEN", "SERVER_HINT"}));
}

TEST_F(HintLines, SuccessBodyCodesBecomeHints) {
    // The count of 2 ends up in the hint's message. The data has no owner or slug, and the
    // suggested command keeps its placeholders.
    Json body = {{"code", "BREADCRUMBS_AVAILABLE"}, {"data", {{"count", 2}}}};
    registry.on("GET", "/y", Reply::json(200, body));
    RunResult r = env.run({"api", "/y"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Stdout holds nothing but the body, so it can be piped as JSON while the hint goes to stderr.
    EXPECT_EQ(r.out, body.dump(2) + "\n");
    EXPECT_EQ(r.err,
              "hint [BREADCRUMBS_AVAILABLE]: 2 approved breadcrumb(s) point to related pages here\n"
              "  -> see what others linked here\n"
              "  $ orik-wiki breadcrumb list <owner>/<slug>\n");

    Json env_json = env.run({"api", "/y", "--json"}).out_json();
    EXPECT_EQ(env_json["hints"][0]["code"], "BREADCRUMBS_AVAILABLE");
}

// Whether `text` holds a C1 control (U+0080 to U+009F) as its UTF-8 bytes.
bool has_raw_c1(const std::string& text) {
    // Writing `i + 1 < size` keeps the lookahead in bounds and avoids the wrap that `size - 1`
    // would give on empty text. The casts matter where `char` is signed: 0x9b would be negative
    // and fail the `>= 0x80` test.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\xc2' && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    return false;
}

// C1 controls from the registry, sent raw or escaped, never reach the
// terminal as their bytes, a terminal that acts on 8-bit controls would act
// on them: JSON shows them as "\u009b", hint lines as "\x9b", in envelopes
// on either stream and in both modes; every other character is kept.
TEST_F(HintLines, C1ControlsNeverReachTheTerminalRaw) {
    const std::string csi = "\xc2\x9b", nel = "\xc2\x85";
    // A control sits in a value and another in a key, so both must be escaped. "kept" holds
    // U+00A0, just past the C1 range, then U+00E9 and DEL, which must come out unchanged.
    const Json answer = {{"name", "c1" + csi + "31m.txt"}, {"kept", "\xc2\xa0\xc3\xa9 \x7f"}, {"line" + nel, 1}};
    const Json refusal = {{"error", "no" + csi},
                          {"code", "C1" + nel},
                          {"hints", {{{"code", "NEXT"}, {"message", "go" + csi}, {"cmd", "orik-wiki x" + nel}}}}};
    registry.on("GET", "/raw", Reply::text(200, answer.dump(), "application/json"));
    registry.on("GET", "/escaped", Reply::text(200, answer.dump(-1, ' ', true), "application/json"));
    registry.on("GET", "/refused", Reply::json(409, refusal));
    registry.on("GET", "/auth/me", Reply::json(200, {{"user", {{"username", "ann" + csi}}}}));
    registry.on("GET", "/api/me/orgs", Reply::json(200, {{"orgs", {"org" + nel}}}));
    struct Case {
        std::vector<std::string> args;
        int status;
        Json data;  // as printed, once parsed
    };
    // The expected whoami data joins the replies of `/auth/me` and `/api/me/orgs`, so that case
    // needs both registered.
    const std::vector<Case> cases = {
        {{"api", "/raw"}, 0, answer},
        {{"api", "/escaped"}, 0, answer},
        {{"api", "/refused"}, 1, {{"http_status", 409}, {"response", refusal}}},
        {{"whoami"}, 0, {{"user", {{"username", "ann" + csi}}}, {"orgs", {"org" + nel}}}},
    };
    for (const Case& c : cases) {
        for (bool json : {true, false}) {
            std::vector<std::string> args = c.args;
            if (json) args.push_back("--json");
            SCOPED_TRACE(joined(args));
            RunResult r = env.run(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_FALSE(has_raw_c1(r.out)) << r.out;
            EXPECT_FALSE(has_raw_c1(r.err)) << r.err;
            const std::string& printed = c.status == 0 ? r.out : r.err;
            // Finding the escape shows that the control was rewritten and not just removed; every
            // case carries U+009B somewhere in its data.
            EXPECT_NE(printed.find("\\u009b"), std::string::npos) << printed;
            if (c.data.contains("kept")) {
                EXPECT_NE(printed.find("\xc2\xa0\xc3\xa9 \x7f"), std::string::npos) << printed;
            }
            if (json) {
                EXPECT_EQ(Json::parse(printed)["data"], c.data);
            } else {
                // Hint lines may follow the data on stderr, so parsing stops after the first
                // closing brace at the start of a line. Nested braces are indented and do not
                // match; adding 3 keeps the brace and both newlines.
                EXPECT_EQ(Json::parse(printed.substr(0, printed.find("\n}\n") + 3)), c.data);
            }
        }
    }
    // The hint lines of a refusal and of whoami show them escaped as text.
    EXPECT_NE(env.run({"api", "/refused"}).err.find("hint [NEXT]: go\\x9b\n  $ orik-wiki x\\x85\n"), std::string::npos);
    EXPECT_NE(env.run({"whoami"}).err.find("authenticated as ann\\x9b; member of 1 org(s): org\\x85"),
              std::string::npos);
}

}  // namespace
}  // namespace orik::test
