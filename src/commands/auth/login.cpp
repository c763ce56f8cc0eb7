/*
 * Asks the registry for a single-use log-in link and prints it with warnings about what it grants.
 * login() first settles where the browser should land, then sends the request, stops on a missing
 * route or an unusable answer, and builds the output from the rest. Opening the link in a webview
 * comes last and reports only through a hint, so the link and the outcome leave in one emit.
 */
#include <cstdint>

#include "client/ravu_client.hpp"
#include "commands/auth/verbs.hpp"
#include "commands/auth/workspace_cli.hpp"
#include "commands/common.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"

namespace orik::commands::auth {
namespace {

constexpr std::uint64_t DEFAULT_LIFETIME = 60;

// Only a whole number of seconds that is not negative is a lifetime; any
// other value falls back to the usual one.
std::uint64_t lifetime(const Json& body) {
    auto it = body.find("expires_in");
    if (it == body.end()) return DEFAULT_LIFETIME;
    // The JSON parser stores 0 and up as unsigned, so 90 returns here. The signed test below
    // covers integers set from code; -5 fails it and gives 60, as do 60.5 and the text "60".
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return DEFAULT_LIFETIME;
}

// Joins the two with exactly one slash: base "site//" and page "/ann/notes" give "site/ann/notes".
std::string public_url(const std::string& base_url, const std::string& page) {
    std::string_view base = base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string_view path = page;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return fmt::format("{}/{}", base, path);
}

// A failed open becomes a warning hint: the link is already minted by then, and an Error leaving
// here would keep login() from printing it.
Hint webview_hint(const std::string& link, const std::string& tab) {
    try {
        std::string outcome = open_in_webview(link, tab);
        return Hint::info("OPENED_IN_WEBVIEW", fmt::format("{} tab \"{}\" and navigated it to the logged-in URL", outcome, tab))
            .with_action("embedded webviews are iframe contexts; if the page still shows Login, the wiki session "
                         "cookie (SameSite) does not ride in iframes yet");
    } catch (const Error& e) {
        return Hint::warn("WEBVIEW_OPEN_FAILED", fmt::format("could not drive a webview tab: {}", e.text()))
            .with_action("open it by hand")
            .with_cmd(fmt::format("orik-cli pellion webview navigate --name \"{}\" \"<logged_in_url>\"", tab));
    }
}

}  // namespace

std::string normalize_next(std::string_view value) {
    std::string_view taken = value;
    // "://" marks a full URL only before any path, query or fragment starts;
    // later it is part of the path (a "?ref=https://..." query, say).
    auto scheme = value.find("://");
    // The search also finds the slashes of "://" itself, at scheme + 1, so the comparison holds
    // unless a delimiter comes earlier.
    if (scheme != std::string_view::npos && scheme < value.find_first_of("/?#")) {
        std::string_view rest = value.substr(scheme + 3);
        auto slash = rest.find('/');
        taken = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    while (!taken.empty() && taken.front() == '/') taken.remove_prefix(1);
    return fmt::format("/{}", taken);
}

void login(const Login& args, RavuClient& client) {
    std::optional<std::string> deep_link;
    if (args.page) deep_link = normalize_next(*args.page);
    else if (args.next) deep_link = normalize_next(*args.next);

    JsonResponse response = client.send_raw("POST", "/api/auth/browser-session", Json::object());
    // Tested before the general error check, so that a registry without this route gets the advice
    // to set a token instead of a plain error.
    if (common::route_missing(response)) {
        output::unavailable(
            Json{{"verb", "login"}},
            Hint::warn("ENDPOINT_NOT_YET_AVAILABLE",
                       "browser login needs POST /api/auth/browser-session, which is not live on this registry yet")
                .with_action("set the token directly for now")
                .with_cmd("orik-wiki auth token --set <TOKEN>"));
        return;
    }
    const Json& body = response.body;
    const std::string* given = read::text_ptr(body, "url");
    // A success status without a text "url" counts as an error too. This relies on emit_error not
    // returning, since `given` may be null here and is dereferenced next.
    if (!common::succeeded(response.status) || !given) output::emit_error(response.status, body);

    std::string url = *given;
    // The "&" continues a query, so the minted url must already carry one. Encoding keeps any "&"
    // or "#" of the deep link inside the next value.
    std::string link = deep_link ? fmt::format("{}&next={}", url, common::percent_encode(*deep_link)) : url;
    std::uint64_t expires_in = lifetime(body);

    Json data = {{"logged_in_url", link}, {"expires_in", expires_in}, {"single_use", true}};
    Hints hints = {
        Hint::warn("FULL_IDENTITY_SESSION",
                   "this logs a real browser in as your FULL identity: the cookie carries your Tessom SSO token "
                   "(HttpOnly, host-only to the wiki)")
            .with_action("fine for per-identity use; don't build a keep-everything-logged-in loop on it until Tessom "
                         "can mint a wiki-scoped child session"),
        Hint::info("SINGLE_USE_LINK",
                   fmt::format("single-use and expires in {}s -- mint a fresh one per navigate", expires_in)),
    };
    if (args.page) {
        data["public_url"] = public_url(client.base_url(), *args.page);
        hints.push_back(
            Hint::info("DUAL_VIEW", "public_url is what a logged-out visitor sees; logged_in_url is the same page as you")
                .with_action("open them in two surfaces and diff -- no second browser profile needed (e.g. private "
                             "README, org-only files)"));
    }
    // Runs before the emit so that the outcome joins the other hints; the tab gets the link with
    // its deep link included.
    if (args.open) hints.push_back(webview_hint(link, args.tab));
    output::emit(data, std::move(hints));
}

}  // namespace orik::commands::auth
