// breadcrumb list/post/approve/reject/follow/pin against the fake registry.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// These tests run the breadcrumb verbs against the fake registry and check both directions: the
// request each command line turns into, and how the answer is printed. Accepted commands are
// tables of words with the expected method, path and body; other tests register a reply for one
// route, run the verb and compare the envelope or the error text. Posting gets the closest look,
// because the command adds a hint of its own when the answer says the breadcrumb is pending.
class BreadcrumbVerbs : public RegistryTest {};

TEST_F(BreadcrumbVerbs, EachVerbSendsItsRequestAndPrintsTheAnswer) {
    // The slash of a page reference stays a path separator, while a breadcrumb id is one segment:
    // `a/b c` is sent as `a%2Fb%20c`. Body members follow the order label, target_url, category
    // whatever the order of the options; an option not given is left out, but an empty label is
    // sent. Writes with nothing to say send `{}`, and reads and deletes send no body.
    const std::vector<RouteCase> cases = {
        {{"breadcrumb", "list", "alice/notes"}, "GET", "/api/pages/alice/notes/breadcrumbs", std::nullopt},
        {{"breadcrumb", "list", "my notes"}, "GET", "/api/pages/my%20notes/breadcrumbs", std::nullopt},
        {{"breadcrumb", "post", "alice/notes", "--label", "See also"}, "POST", "/api/pages/alice/notes/breadcrumbs",
         R"({"label":"See also"})"},
        {{"breadcrumb", "post", "alice/notes", "--category", "tutorial", "--target-url", "https://x.example/a?b",
          "--label", "How-to"},
         "POST", "/api/pages/alice/notes/breadcrumbs",
         R"({"label":"How-to","target_url":"https://x.example/a?b","category":"tutorial"})"},
        {{"breadcrumb", "post", "alice/notes", "--label", "", "--category", "fork"}, "POST",
         "/api/pages/alice/notes/breadcrumbs", R"({"label":"","category":"fork"})"},
        {{"breadcrumb", "approve", "b-17"}, "PUT", "/api/breadcrumbs/b-17/approve", "{}"},
        {{"breadcrumb", "reject", "a/b c"}, "PUT", "/api/breadcrumbs/a%2Fb%20c/reject", "{}"},
        {{"breadcrumb", "follow", "b-17"}, "POST", "/api/breadcrumbs/b-17/follow", "{}"},
        {{"breadcrumb", "follow", "b-17", "--remove"}, "DELETE", "/api/breadcrumbs/b-17/follow", std::nullopt},
        {{"breadcrumb", "pin", "b-17"}, "POST", "/api/breadcrumbs/b-17/pin", "{}"},
        {{"breadcrumb", "pin", "--remove", "b-17"}, "DELETE", "/api/breadcrumbs/b-17/pin", std::nullopt},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c, {{"id", "b-17"}, {"status", "approved"}});
}

struct PendingCase {
    const char* name;
    // Both the registry's reply and the `data` expected in the output, so the answer must pass
    // through unchanged.
    Json answer;
    std::optional<Json> hint;  // the verb's own hint, when one is due
};

// Only the boolean true counts as pending; 1 and the text "true" add no hint.
TEST_F(BreadcrumbVerbs, PostWarnsWhileTheBreadcrumbIsPending) {
    // Shared by all the expected hints, which differ in `action` and in whether there is a `cmd`.
    const std::string message =
        "breadcrumb posted, but PENDING approval -- it is not a live/clickable link yet (it shows as a 'pending "
        "approval' badge until approved).";
    // The advice depends on `canApprove` being the boolean true. With "yes" the caller gets the
    // owner's wording and no `cmd`, exactly as when the member is missing. A caller who may
    // approve but gets no `approveCmd` is shown the command with `<id>` in place of the id.
    const std::vector<PendingCase> cases = {
        {"no pending member", {{"id", "b1"}}, std::nullopt},
        {"pending false", {{"pending", false}}, std::nullopt},
        {"pending null", {{"pending", nullptr}}, std::nullopt},
        {"pending number", {{"pending", 1}}, std::nullopt},
        {"pending text", {{"pending", "true"}}, std::nullopt},
        {"caller may approve",
         {{"pending", true}, {"canApprove", true}, {"approveCmd", "orik-wiki breadcrumb approve b1"}},
         Json{{"level", "warn"},
              {"code", "BREADCRUMB_PENDING"},
              {"message", message},
              {"action", "you own/co-own the target page, so you can approve it yourself: "
                         "orik-wiki breadcrumb approve b1"},
              {"cmd", "orik-wiki breadcrumb approve b1"}}},
        {"owner must approve",
         {{"pending", true}},
         Json{{"level", "warn"},
              {"code", "BREADCRUMB_PENDING"},
              {"message", message},
              {"action", "it stays pending until the page owner or their org approves it (they run: "
                         "orik-wiki breadcrumb approve <id>)"}}},
        {"odd members",
         {{"pending", true}, {"canApprove", "yes"}, {"approveCmd", 7}},
         Json{{"level", "warn"},
              {"code", "BREADCRUMB_PENDING"},
              {"message", message},
              {"action", "it stays pending until the page owner or their org approves it (they run: "
                         "orik-wiki breadcrumb approve <id>)"}}},
        {"may approve, default command",
         {{"pending", true}, {"canApprove", true}},
         Json{{"level", "warn"},
              {"code", "BREADCRUMB_PENDING"},
              {"message", message},
              {"action", "you own/co-own the target page, so you can approve it yourself: "
                         "orik-wiki breadcrumb approve <id>"},
              {"cmd", "orik-wiki breadcrumb approve <id>"}}},
    };
    for (const PendingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Registered again on each pass for the same route, so the newest reply has to be the one
        // served.
        registry.on("POST", "/api/pages/alice/notes/breadcrumbs", Reply::json(201, c.answer));
        RunResult r = env.run({"breadcrumb", "post", "alice/notes", "--label", "x", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        Json expected = {{"status", "ok"}, {"data", c.answer}};
        // Without a hint the expected envelope has no `hints` member at all, not an empty list.
        if (c.hint) expected["hints"] = Json::array({*c.hint});
        EXPECT_EQ(r.out_json(), expected);
    }
}

// Run in text form, where the order of the hints can be read from standard error.
TEST_F(BreadcrumbVerbs, PendingHintComesBeforeTheAnswersOwnHints) {
    registry.on("POST", "/api/pages/alice/notes/breadcrumbs",
                Reply::json(201, {{"pending", true}, {"hints", {{{"code", "TIP"}, {"message", "ask the owner"}}}}}));
    RunResult r = env.run({"breadcrumb", "post", "alice/notes", "--label", "x"});
    ASSERT_EQ(r.status, 0) << r.err;
    // `rfind` with position 0 matches only at the start, so nothing may be printed before the
    // pending warning.
    EXPECT_EQ(r.err.rfind("warning [BREADCRUMB_PENDING]: breadcrumb posted, but PENDING approval", 0), 0u) << r.err;
    // The newline in front puts this hint on a later line than the warning. The answer gave it no
    // level, and it is printed as `hint`.
    EXPECT_NE(r.err.find("\nhint [TIP]: ask the owner\n"), std::string::npos) << r.err;
}

TEST_F(BreadcrumbVerbs, RefusalsPrintTheErrorEnvelope) {
    // The refusal also says pending, to show that the hint depends on the post having succeeded
    // and not on that member alone.
    const Json pending_refusal = {{"error", "boom"}, {"pending", true}};
    registry.on("POST", "/api/pages/alice/notes/breadcrumbs", Reply::json(503, pending_refusal));
    RunResult post = env.run({"breadcrumb", "post", "alice/notes", "--label", "x", "--json"});
    expect_refused(post, 503, pending_refusal);
    EXPECT_EQ(post.err.find("BREADCRUMB_PENDING"), std::string::npos);

    const Json forbidden = {{"error", "only the page owner may pin"}, {"code", "FORBIDDEN"}};
    registry.on("POST", "/api/breadcrumbs/b1/pin", Reply::json(403, forbidden));
    expect_refused(env.run({"breadcrumb", "pin", "b1", "--json"}), 403, forbidden);
}

TEST_F(BreadcrumbVerbs, UsageErrorsSendNothing) {
    // Categories are matched by exact case: `Fork` is refused here, though `fork` is accepted in
    // the first test. The other lines leave out a required word or value, repeat an option or
    // flag, or give a flag a value.
    const std::vector<std::vector<std::string>> lines = {
        {"breadcrumb", "post", "alice/notes"},
        {"breadcrumb", "post", "alice/notes", "--label"},
        {"breadcrumb", "post", "--label", "x"},
        {"breadcrumb", "post", "alice/notes", "--label", "x", "--category", "Fork"},
        {"breadcrumb", "post", "alice/notes", "--label", "x", "--category", "sibling"},
        {"breadcrumb", "post", "alice/notes", "--label", "x", "--label", "y"},
        {"breadcrumb", "follow"},
        {"breadcrumb", "follow", "b1", "--remove", "--remove"},
        {"breadcrumb", "pin", "b1", "--remove=false"},
        {"breadcrumb", "approve"},
        {"breadcrumb", "list"},
    };
    for (const auto& line : lines) expect_usage_error(line);
}

}  // namespace
}  // namespace orik::test
