// notifications: the account default and the inbox verbs.
#include <gtest/gtest.h>

#include "support/case_groups.hpp"
#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Drives the notifications command against a fake registry and checks both directions: the method,
// path, query and body that go out, and what is printed for a given answer. Tables of command
// lines cover the requests; separate tests cover hints, absent routes and refusals. Bad arguments
// come in two kinds: a wrong choice of items gives a JSON error with status 1, while malformed
// lines are tested as usage errors, grouped by verb.
class NotificationVerbs : public RegistryTest {};

// Shared by the inbox verbs when their route is absent. The whole hint is compared, so a change of
// wording has to be made here too.
const Json INBOX_MISSING_HINT = {
    {"level", "warn"},
    {"code", "ENDPOINT_NOT_YET_AVAILABLE"},
    {"message",
     "the notifications inbox (GET /api/me/notifications) is not live on this registry yet -- merged to staging, "
     "awaiting the prod promote"},
    {"action", "watch state still works meanwhile: orik-wiki watch <owner>/<slug>"}};

TEST_F(NotificationVerbs, DefaultLevelIsShownSetOrCleared) {
    // A level goes out as typed: "loud" is forwarded just like "all", with no local check to turn
    // it away. Clearing sends an explicit null and does not leave the key out.
    const std::vector<RouteCase> cases = {
        {{"notifications"}, "GET", "/api/me/notify-prefs", std::nullopt},
        {{"notifications", "--clear"}, "PUT", "/api/me/notify-prefs", R"({"default_watch":null})"},
        {{"notifications", "--default", "loud"}, "PUT", "/api/me/notify-prefs", R"({"default_watch":"loud"})"},
        {{"notifications", "--default", "all"}, "PUT", "/api/me/notify-prefs", R"({"default_watch":"all"})"},
        // With a verb the group's options have no effect.
        {{"notifications", "--default", "all", "list"}, "GET", "/api/me/notifications", std::nullopt},
        {{"notifications", "--clear", "feed-url"}, "GET", "/api/me/notifications/feed-url", std::nullopt},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c, {{"items", Json::array()}});
}

TEST_F(NotificationVerbs, ListBuildsItsQueryInAFixedOrder) {
    // Options are sent in their own order, not as typed: --sort, --unread, --limit become unread,
    // limit, sort. Values are percent-encoded, so + turns into %2B. An empty --since and a --limit
    // of 0 count as given and are still sent. 18446744073709551615 is 2^64 - 1, the largest limit
    // accepted; one more is a usage error further down.
    const std::vector<RouteCase> cases = {
        {{"notifications", "list"}, "GET", "/api/me/notifications", std::nullopt},
        {{"notifications", "list", "--sort", "oldest", "--unread", "--limit", "5"}, "GET",
         "/api/me/notifications?unread=1&limit=5&sort=oldest", std::nullopt},
        {{"notifications", "list", "--since", "2024-01-01T00:00:00+02:00"}, "GET",
         "/api/me/notifications?since=2024-01-01T00%3A00%3A00%2B02%3A00", std::nullopt},
        {{"notifications", "list", "--type", "new reply&x", "--limit", "0", "--since", ""}, "GET",
         "/api/me/notifications?since=&type=new%20reply%26x&limit=0", std::nullopt},
        {{"notifications", "list", "--limit", "18446744073709551615"}, "GET",
         "/api/me/notifications?limit=18446744073709551615", std::nullopt},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c, {{"items", Json::array()}});
}

TEST_F(NotificationVerbs, ItemVerbsSendTheChosenItems) {
    // Ids are sent as strings exactly as typed, which keeps the leading zeros of 007. In the
    // paths, restore is undismiss and delete is dismiss.
    const std::vector<RouteCase> cases = {
        {{"notifications", "read", "12", "34"}, "POST", "/api/me/notifications/read", R"({"ids":["12","34"]})"},
        {{"notifications", "read", "--all"}, "POST", "/api/me/notifications/read", R"({"all":true})"},
        {{"notifications", "unread", "007"}, "POST", "/api/me/notifications/unread", R"({"ids":["007"]})"},
        {{"notifications", "unread", "--all"}, "POST", "/api/me/notifications/unread", R"({"all":true})"},
        {{"notifications", "restore", "--all"}, "POST", "/api/me/notifications/undismiss", R"({"all":true})"},
        {{"notifications", "restore", "n-1", "n-2"}, "POST", "/api/me/notifications/undismiss",
         R"({"ids":["n-1","n-2"]})"},
        {{"notifications", "delete", "3"}, "POST", "/api/me/notifications/dismiss", R"({"ids":["3"]})"},
        {{"notifications", "delete", "--all"}, "POST", "/api/me/notifications/dismiss", R"({"all":true})"},
        {{"notifications", "delete", "--read"}, "POST", "/api/me/notifications/dismiss", R"({"read":true})"},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c, {{"updated", 2}});
}

TEST_F(NotificationVerbs, WrongChoiceOfItemsFailsBeforeSending) {
    const std::string one_of = "pass notification id(s) from `notifications list`, or --all (exactly one)";
    const std::string delete_one = "pass notification id(s), or --all, or --read (exactly one)";
    // The verb read has one message for no choice and another for two, while the other three use a
    // single text for both mistakes. Delete has three choices, so --all with --read is refused as
    // well as ids with either.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"read"}, "pass notification id(s) from `notifications list`, or --all"},
        {{"read", "12", "--all"}, "pass ids OR --all, not both"},
        {{"unread"}, one_of},
        {{"unread", "12", "--all"}, one_of},
        {{"restore"}, one_of},
        {{"restore", "1", "2", "--all"}, one_of},
        {{"delete"}, delete_one},
        {{"delete", "--all", "--read"}, delete_one},
        {{"delete", "3", "--read"}, delete_one},
        {{"delete", "3", "--all"}, delete_one},
    };
    for (const auto& [words, message] : cases) {
        std::vector<std::string> args = {"notifications"};
        args.insert(args.end(), words.begin(), words.end());
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_EQ(r.err_json()["data"], (Json{{"error", message}})) << joined(args);
    }
    // Nothing is cleared between cases, so one check after the loop catches a request from any of
    // them.
    EXPECT_TRUE(registry.requests().empty());
}

struct UnreadCase {
    const char* body;
    std::optional<std::string> count;  // the count the hint names; nullopt: no hint
};

TEST_F(NotificationVerbs, ListAsksToWorkThroughUnreadItems) {
    // The hint needs an object whose unread count is a positive integer. 2.0 and 1e2 give none
    // although both are whole numbers, and neither does an object wrapped in an array. The largest
    // unsigned 64-bit value must keep all its digits, which a double could not hold.
    const std::vector<UnreadCase> cases = {
        {R"({"unread": 3, "items": []})", "3"},
        {R"({"unread": 18446744073709551615})", "18446744073709551615"},
        {R"({"unread": 0})", std::nullopt},
        {R"({"items": []})", std::nullopt},
        {R"({"unread": -2})", std::nullopt},
        {R"({"unread": 2.0})", std::nullopt},
        {R"({"unread": 1e2})", std::nullopt},
        {R"({"unread": "3"})", std::nullopt},
        {R"([{"unread": 3}])", std::nullopt},
    };
    for (const UnreadCase& c : cases) {
        SCOPED_TRACE(c.body);
        // The command asks for ?unread=1, but the route is registered by its path alone. Each
        // round registers it again, and the newest answer has to be the one served.
        registry.on("GET", "/api/me/notifications", Reply::text(200, c.body, "application/json"));
        RunResult r = env.run({"notifications", "list", "--unread", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        EXPECT_EQ(out["data"], Json::parse(c.body));
        if (!c.count) {
            // Without a hint the key is left out altogether, not printed as an empty list.
            EXPECT_FALSE(out.contains("hints")) << r.out;
            continue;
        }
        EXPECT_EQ(out["hints"], Json::array({{{"level", "info"},
                                              {"code", "UNREAD_LOOP"},
                                              {"message", *c.count + " unread -- act on them, then mark them read so "
                                                                     "the next cycle is clean"},
                                              {"cmd", "orik-wiki notifications read <id...>"}}}));
    }
}

TEST_F(NotificationVerbs, FeedUrlAlwaysWarnsAboutTheToken) {
    const Json hint = {{"level", "info"},
                       {"code", "FEED_TOKEN"},
                       {"message", "the URL embeds your personal feed token -- treat it like a credential; it is for "
                                   "feed readers (the CLI reads the inbox directly)"}};
    // The last two answers hold no url, yet the same hint is expected: it goes with the verb, not
    // with what came back.
    for (const Json& answer : {Json{{"url", "https://x.example/feed/abc.atom"}}, Json::object(), Json("text")}) {
        registry.on("GET", "/api/me/notifications/feed-url", Reply::json(200, answer));
        RunResult r = env.run({"notifications", "feed-url", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json(), (Json{{"status", "ok"}, {"data", answer}, {"hints", {hint}}}));
    }
}

TEST_F(NotificationVerbs, MissingRoutesAreUnavailable) {
    // No route is registered in this test, and still the commands end with status 0: an absent
    // endpoint is reported as unavailable, not as an error.
    const std::vector<std::vector<std::string>> inbox = {
        {"list"}, {"read", "1"}, {"feed-url"}, {"unread", "--all"}, {"restore", "2"}, {"delete", "--read"},
    };
    for (const auto& words : inbox) {
        std::vector<std::string> args = {"notifications"};
        args.insert(args.end(), words.begin(), words.end());
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 0) << joined(args) << r.err;
        EXPECT_EQ(r.out_json(), (Json{{"status", "unavailable"},
                                      {"data", {{"verb", "notifications"}}},
                                      {"hints", {INBOX_MISSING_HINT}}}))
            << joined(args);
    }

    // The account default names the missing endpoint by its path, where the inbox verbs give the
    // verb, and has a hint of its own.
    RunResult prefs = env.run({"notifications", "--default", "all", "--json"});
    EXPECT_EQ(prefs.status, 0);
    EXPECT_EQ(prefs.out_json(),
              (Json{{"status", "unavailable"},
                    {"data", {{"endpoint", "/api/me/notify-prefs"}}},
                    {"hints",
                     {{{"level", "warn"},
                       {"code", "ENDPOINT_NOT_YET_AVAILABLE"},
                       {"message", "notifications (GET/PUT /api/me/notify-prefs) is not live on this registry yet"},
                       {"action", "the verb is wired; retry once the server deploys notify-prefs"}}}}}));
}

TEST_F(NotificationVerbs, RefusalsPrintTheErrorEnvelope) {
    // This 404 comes from a registered route and carries an error code, so it counts as a refusal
    // and not as an unavailable endpoint.
    const Json coded = {{"error", "not found"}, {"code", "NOT_FOUND"}};
    registry.on("POST", "/api/me/notifications/read", Reply::json(404, coded));
    expect_refused(env.run({"notifications", "read", "1", "--json"}), 404, coded);

    const Json unauth = {{"error", "login required"}};
    registry.on("GET", "/api/me/notify-prefs", Reply::json(401, unauth));
    expect_refused(env.run({"notifications", "--json"}), 401, unauth);
}

// The lines cover options that exclude each other, missing values, repeated flags, limits outside
// an unsigned 64-bit number, and an unknown verb. --default after list is refused here, whereas
// before the verb it is accepted and ignored.
std::vector<std::vector<std::string>> notifications_usage_lines() {
    return {
        {"notifications", "--default", "all", "--clear"},
        {"notifications", "--default"},
        {"notifications", "--clear", "--clear"},
        {"notifications", "list", "--limit", "-1"},
        {"notifications", "list", "--limit", "ten"},
        {"notifications", "list", "--limit", "18446744073709551616"},
        {"notifications", "list", "--since"},
        {"notifications", "list", "--type"},
        {"notifications", "list", "--sort"},
        {"notifications", "list", "--default", "all"},
        {"notifications", "archive"},
        {"notifications", "read", "--all", "--all"},
    };
}

using NotificationUsage = GroupsOf<NotificationVerbs, std::vector<std::string>>;

TEST_P(NotificationUsage, UsageErrorsSendNothing) {
    for (const auto& line : GetParam().cases) expect_usage_error(line);
}

// The group key is the verb, or notifications itself when the second word is an option: a line
// with list and --limit falls under list, one with --default under notifications. Every line
// therefore needs at least two words.
INSTANTIATE_TEST_SUITE_P(NotificationVerbs, NotificationUsage,
                         ::testing::ValuesIn(grouped(notifications_usage_lines(), [](const std::vector<std::string>& c) { return c[1][0] == '-' ? c[0] : c[1]; })),
                         group_name);

}  // namespace
}  // namespace orik::test
