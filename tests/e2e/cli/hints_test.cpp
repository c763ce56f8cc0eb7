// Registry bodies turning into hint lines, end to end through `api`.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

class HintLines : public RegistryTest {};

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
    EXPECT_EQ(r.err.substr(r.err.find("error [")),
              "error [BAD_COLOR_MODE]: mode must be light or dark\n"
              "  -> use one of: light, dark\n"
              "error [FORBIDDEN]: mode must be light or dark\n"
              "  -> check that your token's user owns or can manage the target, or is an org member\n"
              "hint [SERVER_HINT]: see the theme docs\n");

    Json e = env.run({"api", "-X", "PUT", "/x", "--json"}).err_json();
    Json codes = Json::array();
    for (const Json& h : e["hints"]) codes.push_back(h["code"]);
    EXPECT_EQ(codes, Json::array({"BAD_COLOR_MODE", "FORBIDDEN", "SERVER_HINT"}));
}

TEST_F(HintLines, SuccessBodyCodesBecomeHints) {
    Json body = {{"code", "BREADCRUMBS_AVAILABLE"}, {"data", {{"count", 2}}}};
    registry.on("GET", "/y", Reply::json(200, body));
    RunResult r = env.run({"api", "/y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, body.dump(2) + "\n");
    EXPECT_EQ(r.err,
              "hint [BREADCRUMBS_AVAILABLE]: 2 approved breadcrumb(s) point to related pages here\n"
              "  -> see what others linked here\n"
              "  $ orik-wiki breadcrumb list <owner>/<slug>\n");

    Json env_json = env.run({"api", "/y", "--json"}).out_json();
    EXPECT_EQ(env_json["hints"][0]["code"], "BREADCRUMBS_AVAILABLE");
}

}  // namespace
}  // namespace orik::test
