/*
 * Prints a page's record and, when breadcrumbs wait for approval, adds a hint about them. The page
 * request decides the outcome; the breadcrumbs come from a second request whose failure only drops
 * the hint. The hint counts all that wait, links to their list and offers a command for the first.
 */
#include "commands/common.hpp"
#include "commands/repo/verbs.hpp"
#include "config.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"

namespace orik::commands::repo {
namespace {

// "status" decides; only a breadcrumb without one is judged by its "state".
bool pending(const Json& crumb) {
    // The key is chosen by presence: a crumb with "status" "approved" and "state" "pending" does
    // not count.
    const std::string* mark = read::text_ptr(crumb, crumb.contains("status") ? "status" : "state");
    return mark && *mark == "pending";
}

// A numeric id is turned into its JSON text, so 42 becomes "42"; an id of another type gives
// nothing. A present "id" hides "_id", even when it is null.
std::optional<std::string> crumb_id(const Json& crumb) {
    const Json& id = crumb.contains("id") ? crumb["id"] : crumb.contains("_id") ? crumb["_id"] : Json();
    if (id.is_number()) return id.dump();
    if (id.is_string()) return id.get<std::string>();
    return std::nullopt;
}

std::string breadcrumbs_link(const Json& page, const std::string& reference) {
    // Trailing slashes go first, so a url ending in "page//" gives "page/breadcrumbs" at its end.
    if (std::optional<std::string> given = read::text(page, "url")) {
        std::string url = std::move(*given);
        while (!url.empty() && url.back() == '/') url.pop_back();
        return url + "/breadcrumbs";
    }
    // Without a url of its own the page is linked under the default registry, whichever one the
    // client talks to.
    return fmt::format("{}/{}/breadcrumbs", DEFAULT_REGISTRY_URL, reference);
}

// The breadcrumbs that wait for the owner; best effort, so any failure of
// this second request reads as "none".
std::vector<Json> pending_breadcrumbs(RavuClient& client, const std::string& segment) {
    JsonResponse answer;
    try {
        answer = client.send_raw("GET", "/api/pages/" + segment + "/breadcrumbs?state=pending");
    } catch (const std::exception&) {
        return {};
    }
    if (!common::succeeded(answer.status) || !answer.body.is_object() || !answer.body.contains("breadcrumbs") ||
        !answer.body["breadcrumbs"].is_array())
        return {};
    std::vector<Json> out;
    // Filtered here as well as by the query, so a registry that ignores `state` does not inflate
    // the count.
    for (const Json& crumb : answer.body["breadcrumbs"])
        if (pending(crumb)) out.push_back(crumb);
    return out;
}

}  // namespace

void status(RavuClient& client, const std::string& reference) {
    std::string segment = common::pkg_path_segment(reference);
    JsonResponse page = client.send_raw("GET", "/api/pages/" + segment);
    if (!common::succeeded(page.status)) output::emit_error(page.status, page.body);
    Hints hints = hints::catalog::from_success_body_with(page.body, reference);
    std::vector<Json> waiting = pending_breadcrumbs(client, segment);
    if (!waiting.empty()) {
        Hint hint = Hint::warn("BREADCRUMBS_PENDING_APPROVAL",
                               fmt::format("{} breadcrumb(s) pending your approval: {}", waiting.size(),
                                           breadcrumbs_link(page.body, reference)));
        // Without a usable id the hint still goes out, just with no command.
        if (auto id = crumb_id(waiting.front())) hint.cmd = "orik-wiki breadcrumb approve " + *id;
        hints.push_back(std::move(hint));
    }
    output::emit(page.body, std::move(hints));
}

}  // namespace orik::commands::repo
