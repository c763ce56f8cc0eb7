// watch: a page's watch level, shown or set.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Like the other verb suites it takes `registry` and `env` from RegistryTest and adds no state.
class WatchVerb : public RegistryTest {};

TEST_F(WatchVerb, ShowsOrSetsTheLevel) {
    // A row holds the arguments, then the method, path and body expected at the server. Without a
    // level flag the level is read with GET and no body; with one it is set with PUT, and
    // --default is sent as "participating". The first slash parts owner from slug and later ones
    // are escaped: al?ce/a/b becomes al%3Fce and a%2Fb.
    const std::vector<RouteCase> cases = {
        {{"watch", "alice/notes"}, "GET", "/api/pages/alice/notes/watch", std::nullopt},
        {{"watch", "alice/notes", "--ignore"}, "PUT", "/api/pages/alice/notes/watch", R"({"state":"ignore"})"},
        {{"watch", "--all", "alice/notes"}, "PUT", "/api/pages/alice/notes/watch", R"({"state":"all"})"},
        {{"watch", "alice/notes", "--default"}, "PUT", "/api/pages/alice/notes/watch", R"({"state":"participating"})"},
        {{"watch", "my notes"}, "GET", "/api/pages/my%20notes/watch", std::nullopt},
        {{"watch", "al?ce/a/b"}, "GET", "/api/pages/al%3Fce/a%2Fb/watch", std::nullopt},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c, {{"state", "participating"}});
}

// Nothing is registered for the route, so even a request to set the level ends with exit 0 and a
// warning.
TEST_F(WatchVerb, MissingRouteIsUnavailable) {
    RunResult r = env.run({"watch", "alice/notes", "--all", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json(),
              (Json{{"status", "unavailable"},
                    {"data", {{"reference", "alice/notes"}}},
                    {"hints",
                     {{{"level", "warn"},
                       {"code", "ENDPOINT_NOT_YET_AVAILABLE"},
                       {"message", "watch (GET/PUT /api/pages/:owner/:slug/watch) is not live on this registry yet"},
                       {"action", "the verb is wired; retry once the server deploys the watch endpoint"}}}}}));

    // A plain-text 404 counts as a missing route too. Data goes to stdout and the warning to
    // stderr, so piped output stays JSON.
    registry.on("GET", "/api/pages/alice/notes/watch", Reply::text(404, "Not Found", "text/plain"));
    RunResult human = env.run({"watch", "alice/notes"});
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(human.out, "{\n  \"reference\": \"alice/notes\"\n}\n");
    EXPECT_EQ(human.err,
              "warning [ENDPOINT_NOT_YET_AVAILABLE]: watch (GET/PUT /api/pages/:owner/:slug/watch) is not live on "
              "this registry yet\n  -> the verb is wired; retry once the server deploys the watch endpoint\n");
}

TEST_F(WatchVerb, RefusalsPrintTheErrorEnvelope) {
    // A 404 whose body is a JSON error comes from a live route, so it has to be a refusal and not
    // the "unavailable" answer above.
    const Json unknown = {{"error", "no such page"}, {"code", "PAGE_NOT_FOUND"}};
    registry.on("GET", "/api/pages/alice/nope/watch", Reply::json(404, unknown));
    expect_refused(env.run({"watch", "alice/nope", "--json"}), 404, unknown);

    const Json bad_level = {{"error", "bad state"}};
    registry.on("PUT", "/api/pages/alice/notes/watch", Reply::json(400, bad_level));
    expect_refused(env.run({"watch", "alice/notes", "--all", "--json"}), 400, bad_level);
}

TEST_F(WatchVerb, UsageErrorsSendNothing) {
    // Exactly one page is required, with at most one level flag; even the same flag twice is
    // refused.
    const std::vector<std::vector<std::string>> lines = {
        {"watch"},
        {"watch", "--all"},
        {"watch", "alice/notes", "--all", "--default"},
        {"watch", "alice/notes", "--ignore", "--all"},
        {"watch", "alice/notes", "--ignore", "--default"},
        {"watch", "alice/notes", "--all", "--all"},
        {"watch", "alice/notes", "bob/other"},
        {"watch", "alice/notes", "--loud"},
    };
    for (const auto& line : lines) expect_usage_error(line);
}

}  // namespace
}  // namespace orik::test
