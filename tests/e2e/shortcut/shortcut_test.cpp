// shortcut claim/resolve/list/release against the fake registry.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Runs the command line and checks both ends of it: the HTTP request that reaches the fake
// registry, and the output and exit status that come back. Tests that need a particular reply set
// it on `registry` before running the program through `env`, since the route must exist when the
// request arrives. Forwarded requests and usage errors are tables, so a new case there is one more
// row.
class ShortcutVerbs : public RegistryTest {};

TEST_F(ShortcutVerbs, EachVerbSendsItsRequestAndPrintsTheAnswer) {
    // The target travels in the JSON body, so "a b/c@d" stays as typed, while a shortcut in the
    // path is percent-encoded byte by byte: "a/b" becomes a%2Fb and remains one segment, and the
    // two UTF-8 bytes of é become %C3%A9. An empty --note is still sent as "", unlike an absent
    // one, which leaves the key out.
    const std::vector<RouteCase> cases = {
        {{"shortcut", "claim", "kb", "alice/notes"}, "POST", "/api/shortcuts",
         R"({"shortcut":"kb","target":"alice/notes"})"},
        {{"shortcut", "claim", "kb", "alice/notes", "--note", "team wiki"}, "POST", "/api/shortcuts",
         R"({"shortcut":"kb","target":"alice/notes","note":"team wiki"})"},
        {{"shortcut", "claim", "--note", "", "kb", "a b/c@d"}, "POST", "/api/shortcuts",
         R"({"shortcut":"kb","target":"a b/c@d","note":""})"},
        {{"shortcut", "resolve", "kb-1._~"}, "GET", "/api/shortcuts/kb-1._~", std::nullopt},
        {{"shortcut", "resolve", "my kb"}, "GET", "/api/shortcuts/my%20kb", std::nullopt},
        {{"shortcut", "resolve", "a/b"}, "GET", "/api/shortcuts/a%2Fb", std::nullopt},
        {{"shortcut", "resolve", "caf\xC3\xA9"}, "GET", "/api/shortcuts/caf%C3%A9", std::nullopt},
        {{"shortcut", "list"}, "GET", "/api/shortcuts", std::nullopt},
        {{"shortcut", "release", "my kb"}, "DELETE", "/api/shortcuts/my%20kb", std::nullopt},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c, {{"shortcut", "kb"}, {"target", "alice/notes"}});
}

TEST_F(ShortcutVerbs, EmptyAnswerBecomesItsStatus) {
    registry.on("DELETE", "/api/shortcuts/kb", Reply::empty(204));
    RunResult r = env.run({"shortcut", "release", "kb", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A 204 carries no body, so the envelope's data is built from the status code instead.
    EXPECT_EQ(r.out_json()["data"], (Json{{"status", 204}}));
}

TEST_F(ShortcutVerbs, RefusalsPrintTheErrorEnvelope) {
    const Json taken = {{"error", "shortcut already claimed"}};
    // Set for POST only, so the list at the end, a GET to the same path, still finds no route.
    registry.on("POST", "/api/shortcuts", Reply::json(409, taken));
    expect_refused(env.run({"shortcut", "claim", "kb", "alice/notes", "--json"}), 409, taken);

    // The extra "code" member checks a refusal body with more than the error text.
    const Json not_claimant = {{"error", "only the claimant or an admin may release"}, {"code", "FORBIDDEN"}};
    registry.on("DELETE", "/api/shortcuts/kb", Reply::json(403, not_claimant));
    expect_refused(env.run({"shortcut", "release", "kb", "--json"}), 403, not_claimant);

    // A missing route is an ordinary error here, never "unavailable".
    expect_refused(env.run({"shortcut", "list", "--json"}), 404,
                   {{"error", "no such route in the fake registry"}});
}

TEST_F(ShortcutVerbs, UsageErrorsSendNothing) {
    // Covers missing operands, --note without a value or given twice, a surplus operand and an
    // unknown verb.
    const std::vector<std::vector<std::string>> lines = {
        {"shortcut", "claim", "kb"},
        {"shortcut", "resolve"},
        {"shortcut", "release"},
        {"shortcut", "claim", "kb", "a/b", "--note"},
        {"shortcut", "claim", "kb", "a/b", "--note", "x", "--note", "y"},
        {"shortcut", "list", "extra"},
        {"shortcut", "rename", "kb"},
    };
    for (const auto& line : lines) expect_usage_error(line);
}

}  // namespace
}  // namespace orik::test
