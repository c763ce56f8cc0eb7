/*
 * Turns what was typed for an issue into the registry's global id. The reference is split locally
 * into page and number, by URL path or by the last '#', and one lookup on the page's issue route
 * gives the id. Text of neither form is refused before a request goes out. The resolved id is then
 * what callers pass to discussion_path.
 */
#include "commands/discussion/refs.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/routes.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_read.hpp"
#include "util/path_parts.hpp"
#include "util/utf8.hpp"

namespace orik::commands::discussion {
namespace {

// Empty text is not a number, so "a/b#" is no reference. Only ASCII digits count, whatever the
// locale.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// https://host/owner/slug/issues/7, trailing slashes allowed; the host is not looked at.
std::optional<IssueRef> parse_url(std::string_view rest) {
    // With the scheme gone, the host runs up to the first slash: "host/a/b/issues/7" leaves
    // "a/b/issues/7". Without a slash there is no path to read.
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::vector<std::string_view> pieces;
    for (std::string_view piece : PathParts(rest)) pieces.push_back(piece);
    // a/b/issues/7 gives page a/b and number 7, while a/b/issues has too few pieces and
    // a/b/issues/7/edit too many.
    if (pieces.size() != 4 || pieces[2] != "issues" || !all_digits(pieces[3])) return std::nullopt;
    // The pieces are views into the caller's text, so the result takes copies that outlive it.
    return IssueRef{fmt::format("{}/{}", pieces[0], pieces[1]), std::string(pieces[3])};
}

// A bare number would reach whatever thread happens to hold that global id,
// usually on some other page; the refusal says how to name the issue instead.
[[noreturn]] void refuse(const std::string& given) {
    // Only the test uses the trimmed text: " 7 " still counts as a bare number, while the messages
    // quote what was typed.
    std::string_view trimmed = utf8_trim(given);
    Hint hint = all_digits(trimmed)
                    ? Hint::error("BARE_ISSUE_NUMBER",
                                  fmt::format("'{}' is a bare number, and issue numbers are per-page ordinals: the "
                                              "global-id route would answer 200 with a DIFFERENT page's thread "
                                              "whenever that id exists, so the CLI refuses to guess",
                                              given))
                          .with_action("say which page the issue is on (<owner>/<slug>#<number>), or paste the issue URL")
                          .with_cmd(fmt::format("orik-wiki issue view <owner>/<slug>#{}", given))
                    : Hint::error("UNRECOGNIZED_ISSUE_REF", fmt::format("'{}' is not a recognizable issue reference", given))
                          .with_action("use <owner>/<slug>#<number> or paste the issue URL; for a page's whole list, "
                                       "use issue list")
                          .with_cmd(fmt::format("orik-wiki issue list {}", given));
    output::fail(Json{{"given", given}}, {std::move(hint)});
}

}  // namespace

std::optional<IssueRef> parse_issue_ref(std::string_view text) {
    std::string_view t = utf8_trim(text);
    for (std::string_view scheme : {"https://", "http://"})
        if (t.starts_with(scheme)) return parse_url(t.substr(scheme.size()));
    // The last '#' divides: "a#b#7" gives page "a#b" and number "7". In "#7" the page is missing,
    // so it is turned down.
    auto hash = t.rfind('#');
    if (hash == std::string_view::npos || hash == 0 || !all_digits(t.substr(hash + 1))) return std::nullopt;
    return IssueRef{std::string(t.substr(0, hash)), std::string(t.substr(hash + 1))};
}

// The number stays text from parsing to path, so a long run of digits cannot overflow.
std::string lookup_per_page_issue(RavuClient& client, const std::string& page, const std::string& number) {
    JsonResponse answer = routes::send(
        client, {.method = "GET", .path = "/api/pages/{ref}/issues/{number}", .params = {{"ref", page}, {"number", number}}});
    if (!common::succeeded(answer.status)) output::emit_error(answer.status, answer.body);
    // When the answer wraps the issue, the wrapper decides, even when it is null.
    const Json* issue = &answer.body;
    if (const Json* wrapped = read::member(answer.body, "discussion")) issue = wrapped;
    // A string id is used without its quotes; any other kind is written out as JSON text, so 42
    // becomes "42".
    if (const Json* id = read::member(issue, "id")) return id->is_string() ? id->get<std::string>() : dump_compact(*id);
    // Stopping here keeps an empty id out of the paths built from the result.
    bail("could not resolve {}#{}: the page issue lookup returned no id", page, number);
}

std::string resolve_issue_id(RavuClient& client, const std::string& issue, const std::optional<std::string>& number) {
    // Tested first, so a '#' inside the page reference is not split off when the number comes
    // separately.
    if (number) return lookup_per_page_issue(client, issue, *number);
    if (auto ref = parse_issue_ref(issue)) return lookup_per_page_issue(client, ref->page, ref->number);
    refuse(issue);
}

// Only the expanded path is used. The method does not bind the caller: edit sends a PATCH to this
// path, and closing with a comment adds "/replies" to it.
std::string discussion_path(const std::string& global_id) {
    return routes::expand({.method = "GET", .path = "/api/discussions/{id}", .params = {{"id", global_id}}});
}

}  // namespace orik::commands::discussion
