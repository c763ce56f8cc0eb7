// family show/add-child/remove-child/anchor against the fake registry.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Checks that the `family` verbs become the right HTTP method, path and body, and that the
// registry's answer or refusal reaches the user. The page goes into the path in escaped form,
// while the child travels unescaped in a JSON body. Most tests only hold the command lines and
// expected requests and leave running and comparing to the shared helpers.
class FamilyVerbs : public RegistryTest {};

TEST_F(FamilyVerbs, EachVerbSendsItsRequestAndPrintsTheAnswer) {
    // std::nullopt stands for a request without a body. In paths a space becomes %20 and the slash
    // between owner and slug stays, so "my notes" gives /api/pages/my%20notes/family.
    const std::vector<RouteCase> cases = {
        {{"family", "show", "alice/notes"}, "GET", "/api/pages/alice/notes/family", std::nullopt},
        {{"family", "show", "my notes"}, "GET", "/api/pages/my%20notes/family", std::nullopt},
        {{"family", "add-child", "alice/notes", "bob/ch apter@2"}, "POST", "/api/pages/alice/notes/family/children",
         R"({"child":"bob/ch apter@2"})"},
        {{"family", "remove-child", "alice/notes", "bob/one"}, "DELETE", "/api/pages/alice/notes/family/children",
         R"({"child":"bob/one"})"},
        {{"family", "anchor", "al ice/notes", "bob/one"}, "PUT", "/api/pages/al%20ice/notes/family/anchor",
         R"({"child":"bob/one"})"},
    };
    for (const RouteCase& c : cases)
        expect_forwarded(registry, env, c, {{"anchor", "bob/one"}, {"children", {"bob/one", "bob/two"}}});
}

TEST_F(FamilyVerbs, RemoveChildSendsItsBodyAsJsonOnDelete) {
    registry.on("DELETE", "/api/pages/alice/notes/family/children", Reply::empty(204));
    RunResult r = env.run({"family", "remove-child", "alice/notes", "bob/one", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A 204 has no body to print, so the data reports the status itself.
    EXPECT_EQ(r.out_json()["data"], (Json{{"status", 204}}));
    auto reqs = registry.requests_to("DELETE", "/api/pages/alice/notes/family/children");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].json(), (Json{{"child", "bob/one"}}));
}

TEST_F(FamilyVerbs, RefusalsPrintTheErrorEnvelope) {
    const Json not_member = {{"error", "the anchor must be a member"}, {"code", "NOT_A_MEMBER"}};
    registry.on("PUT", "/api/pages/alice/notes/family/anchor", Reply::json(403, not_member));
    expect_refused(env.run({"family", "anchor", "alice/notes", "bob/x", "--json"}), 403, not_member);
}

TEST_F(FamilyVerbs, UsageErrorsSendNothing) {
    // Too few arguments, one too many for `show`, and a verb that does not exist.
    const std::vector<std::vector<std::string>> lines = {
        {"family", "add-child", "alice/notes"}, {"family", "remove-child"}, {"family", "anchor", "a/b"},
        {"family", "show"}, {"family", "show", "a/b", "c/d"}, {"family", "adopt", "a/b", "c/d"},
    };
    for (const auto& line : lines) expect_usage_error(line);
}

}  // namespace
}  // namespace orik::test
