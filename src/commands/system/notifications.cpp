/*
 * Turns parsed `notifications` arguments into one registry request. With a verb, the variant is
 * dispatched to a GET for the list or feed URL, or to a POST that marks, restores or dismisses
 * items; without one, the default watch level is read or changed. Choices between ids and flags
 * are checked first and throw, so a bad combination sends nothing. Requests go through
 * routes::run, each carrying the text for a route that is unavailable, and the two GETs of the
 * inbox also carry a function that makes hints.
 */
#include "commands/system/notifications.hpp"

#include <fmt/format.h>

#include "commands/common.hpp"
#include "commands/routes.hpp"
#include "util/error.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::system {
namespace {

using namespace inbox;

// Built once and used for both the GET and the PUT, since they share one endpoint.
const routes::Unavailable& prefs_unavailable() {
    static const routes::Unavailable value{
        {{"endpoint", "/api/me/notify-prefs"}},
        "notifications (GET/PUT /api/me/notify-prefs) is not live on this registry yet",
        "the verb is wired; retry once the server deploys notify-prefs"};
    return value;
}

// One envelope for every inbox route: it names the list route whichever one was missing.
const routes::Unavailable& inbox_unavailable() {
    static const routes::Unavailable value{
        {{"verb", "notifications"}},
        "the notifications inbox (GET /api/me/notifications) is not live on this registry yet -- merged to "
        "staging, awaiting the prod promote",
        "watch state still works meanwhile: orik-wiki watch <owner>/<slug>"};
    return value;
}

// The agent's inbox cycle: a positive unread count asks to act, then mark read.
Hints unread_loop(const Json& answer) {
    // An answer of another shape, or without an integer `unread`, gives no hint rather than an
    // error: the hint is an extra to the list itself.
    if (!answer.is_object()) return {};
    auto unread = answer.find("unread");
    if (unread == answer.end() || !unread->is_number_integer()) return {};
    std::string count;
    // Signed and unsigned integers are read separately, so a count too large for a signed 64-bit
    // value is still printed correctly. A count of 3 gives "3 unread -- act on them...", while 0
    // gives no hint.
    if (unread->is_number_unsigned()) {
        if (unread->get<std::uint64_t>() == 0) return {};
        count = std::to_string(unread->get<std::uint64_t>());
    } else {
        // A negative count is treated like zero.
        if (unread->get<std::int64_t>() <= 0) return {};
        count = std::to_string(unread->get<std::int64_t>());
    }
    return {Hint::info("UNREAD_LOOP",
                       fmt::format("{} unread -- act on them, then mark them read so the next cycle is clean", count))
                .with_cmd("orik-wiki notifications read <id...>")};
}

// The answer is not looked at; the parameter is there so the function fits the same `hints` slot
// as unread_loop.
Hints feed_token(const Json&) {
    return {Hint::info("FEED_TOKEN",
                       "the URL embeds your personal feed token -- treat it like a credential; it is for feed "
                       "readers (the CLI reads the inbox directly)")};
}

// Ids "a" and "b" become {"ids":["a","b"]}.
Json ids_body(const std::vector<std::string>& ids) { return {{"ids", ids}}; }

void post_inbox(RavuClient& client, std::string_view path, Json body) {
    routes::run(client, {.method = "POST", .path = path, .body = std::move(body), .unavailable = inbox_unavailable()});
}

// Values are passed as optional strings, so the numeric limit is converted first, and --unread
// becomes "1" when set and no value otherwise.
std::string list_query(const List& v) {
    std::optional<std::string> limit;
    if (v.limit) limit = std::to_string(*v.limit);
    return common::build_query({{"unread", v.unread ? std::optional<std::string>("1") : std::nullopt},
                                {"since", v.since},
                                {"type", v.type_},
                                {"limit", limit},
                                {"sort", v.sort}});
}

void read(RavuClient& client, const Read& v) {
    // Two checks give each mistake its own message; past both, exactly one of ids and --all is
    // set, so the choice of body below is unambiguous.
    if (!v.ids.empty() && v.all) throw Error("pass ids OR --all, not both");
    if (v.ids.empty() && !v.all) throw Error("pass notification id(s) from `notifications list`, or --all");
    post_inbox(client, "/api/me/notifications/read", v.all ? Json{{"all", true}} : ids_body(v.ids));
}

// `unread` and `restore`: ids or --all, exactly one, POSTed to `path`.
void ids_or_all(RavuClient& client, const std::string& path, const std::vector<std::string>& ids, bool all) {
    // Equal sides mean both or neither: with no ids and no --all it compares true == true, with
    // ids and --all false == false, and both throw. Ids alone give false == true and pass.
    if (ids.empty() == !all) throw Error("pass notification id(s) from `notifications list`, or --all (exactly one)");
    post_inbox(client, path, all ? Json{{"all", true}} : ids_body(ids));
}

void dismiss(RavuClient& client, const Delete& v) {
    // Each way of choosing counts as 1, so ids plus --read makes 2 and nothing at all makes 0;
    // both are refused.
    int chosen = int{!v.ids.empty()} + int{v.all} + int{v.read};
    if (chosen != 1) throw Error("pass notification id(s), or --all, or --read (exactly one)");
    Json body = v.all ? Json{{"all", true}} : v.read ? Json{{"read", true}} : ids_body(v.ids);
    post_inbox(client, "/api/me/notifications/dismiss", std::move(body));
}

void notify_prefs(RavuClient& client, const std::optional<std::string>& default_, bool clear) {
    // Starts as a plain read; only an option turns it into a PUT with a body.
    routes::Route route{.method = "GET", .path = "/api/me/notify-prefs", .unavailable = prefs_unavailable()};
    if (clear) {
        route.method = "PUT";
        // Clearing sends an explicit null, not an empty object. This branch comes first, so clear
        // would win if both fields were set.
        route.body = Json{{"default_watch", nullptr}};
    } else if (default_) {
        route.method = "PUT";
        route.body = Json{{"default_watch", *default_}};
    }
    routes::run(client, route);
}

void inbox_verb(RavuClient& client, const NotificationsCommand& verb) {
    // There is no catch-all case, so a verb added to the variant won't compile until it is handled
    // here.
    std::visit(Overloaded{
                   [&](const List& v) {
                       routes::run(client, {.method = "GET",
                                            .path = "/api/me/notifications",
                                            .query = list_query(v),
                                            .hints = unread_loop,
                                            .unavailable = inbox_unavailable()});
                   },
                   [&](const Read& v) { read(client, v); },
                   [&](const FeedUrl&) {
                       routes::run(client, {.method = "GET",
                                            .path = "/api/me/notifications/feed-url",
                                            .hints = feed_token,
                                            .unavailable = inbox_unavailable()});
                   },
                   [&](const Unread& v) { ids_or_all(client, "/api/me/notifications/unread", v.ids, v.all); },
                   [&](const Restore& v) { ids_or_all(client, "/api/me/notifications/undismiss", v.ids, v.all); },
                   [&](const Delete& v) { dismiss(client, v); },
               },
               verb);
}

}  // namespace

void notifications::run(const Notifications& args, RavuClient& client) {
    if (args.command) inbox_verb(client, *args.command);
    else notify_prefs(client, args.default_, args.clear);
}

}  // namespace orik::commands::system
