// Turning failures into advice: local error texts and registry error answers.
#include "hints/error_map.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "hints/catalog.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::hints::error_map {

namespace {

using Text = std::optional<std::string>;

// from_error: the first rule with a needle in the text decides.
struct TextRule {
    std::vector<std::string_view> needles;
    HintLevel level;
    std::string_view code;
    std::string_view message;
    std::string_view action;
    std::string_view cmd;
};

// Order decides: the two status texts stand before broad words such as "connect" and "reach", so
// an error holding both "connect" and "returned 401" is reported as a missing token and not as a
// network failure.
const TextRule TEXT_RULES[] = {
    {{"returned 401"}, HintLevel::error, "NOT_AUTHENTICATED", "no valid token for the registry", {},
     "orik-wiki auth token --set <TOKEN>"},
    {{"returned 429"}, HintLevel::warn, "RATE_LIMITED", "rate limit exceeded; retry shortly", {}, {}},
    {{"DNS", "connect", "timed out", "reach"}, HintLevel::error, "NETWORK", "could not reach the registry",
     "check connectivity and the ORIK_RAVU_REGISTRY value", "orik-wiki doctor"},
};

// An empty text leaves the member as it was, so a rule without an action gives a hint without one,
// not a hint with an empty one.
Hint with_extras(Hint h, std::string_view action, std::string_view cmd) {
    if (!action.empty()) h.action = std::string(action);
    if (!cmd.empty()) h.cmd = std::string(cmd);
    return h;
}

struct Answer {
    std::uint16_t status;
    const Json& body;
    Text error;  // the body's "error" text
    const std::optional<std::string>& retry;
};

// 409: an ambiguous bare slug when the registry lists its owners, else a
// plain conflict. A present "owners" member decides even when it is no array.
Hint conflict_hint(const Answer& a) {
    const Json* owners = read::member(a.body, "owners");
    if (!owners) owners = read::member(a.body, "existing_owners");
    if (!owners || !owners->is_array())
        return Hint::error("CONFLICT", a.error.value_or("the request conflicts with current state"));
    // An owner may be listed as a plain string or as an object with an "owner" text; other
    // elements are skipped, so this list can end up empty although the array was not.
    std::vector<std::string> names;
    for (const Json& el : *owners) {
        if (el.is_string()) names.push_back(el.get<std::string>());
        else if (auto owner = read::text(el, "owner")) names.push_back(std::move(*owner));
    }
    Hint h = Hint::error("AMBIGUOUS_BARE_SLUG", "the bare slug is owned by multiple owners: " + read::join(names, ", "))
                 .with_action("re-run with the owner-qualified form <owner>/<slug>")
                 .with_data(Json{{"owners", names}});
    if (a.retry && !names.empty()) {
        std::string cmd = *a.retry;
        constexpr std::string_view placeholder = "<owner>";
        // The search resumes behind the inserted name, so a name that itself holds the placeholder
        // is not expanded again and the loop ends. With "ann" first, "view <owner>/kit" becomes
        // "view ann/kit".
        for (std::size_t at = cmd.find(placeholder); at != std::string::npos;
             at = cmd.find(placeholder, at + names.front().size()))
            cmd.replace(at, placeholder.size(), names.front());
        h.cmd = std::move(cmd);
    }
    return h;
}

// The advice for an HTTP status. "{}" in a message takes the status.
struct StatusRule {
    std::uint16_t low, high;
    HintLevel level;
    std::string_view code;
    bool prefers_error;  // the body's "error" text replaces the message
    std::string_view message;
    std::string_view action;
    std::string_view cmd;
    // When set, it builds the whole hint and the row's other texts are not used. status_hint has
    // to test it before making a message, because the 409 row has an empty one.
    Hint (*special)(const Answer&) = nullptr;
};

// Both bounds are inclusive and the ranges do not overlap, so the order of the rows has no effect.
// A new range over an existing status would make it matter, as the first match wins.
const StatusRule STATUS_RULES[] = {
    {401, 401, HintLevel::error, "NOT_AUTHENTICATED", false, "the registry rejected the request: no valid token",
     "inside an Orik container the token is read from /var/run/orik/api-key automatically; otherwise set one "
     "explicitly",
     "orik-wiki auth token --set <TOKEN>"},
    {403, 403, HintLevel::error, "FORBIDDEN", true, "you do not have permission for this resource",
     "check that your token's user owns or can manage the target, or is an org member", {}},
    {404, 404, HintLevel::warn, "NOT_FOUND", true, "the resource was not found",
     "verify the owner/slug, or search for it", "orik-wiki discover search -q <term>"},
    {409, 409, HintLevel::error, "CONFLICT", true, {}, {}, {}, conflict_hint},
    {413, 413, HintLevel::error, "PAYLOAD_TOO_LARGE", true, "the upload exceeds the server size limit",
     "attachments cap at 10 MB (images), 25 MB (files), 256 MB (videos); shrink or re-encode the file", {}},
    {429, 429, HintLevel::warn, "RATE_LIMITED", false, "rate limit exceeded", "slow down and retry shortly", {}},
    {500, 599, HintLevel::error, "REGISTRY_UNAVAILABLE", false, "registry returned {}; it may be down or restarting",
     "retry in a moment", {}},
};

std::optional<Hint> status_hint(const Answer& a) {
    auto rule = std::find_if(std::begin(STATUS_RULES), std::end(STATUS_RULES),
                             [&](const StatusRule& r) { return a.status >= r.low && a.status <= r.high; });
    if (rule == std::end(STATUS_RULES)) return std::nullopt;
    if (rule->special) return rule->special(a);
    // The registry's text is copied as it is and not used as a format string, so braces in it stay
    // plain characters. The table's messages are formatted at run time: 503 gives "registry
    // returned 503; ...", and a message without {} ignores the argument.
    std::string message =
        rule->prefers_error && a.error ? *a.error : fmt::format(fmt::runtime(rule->message), a.status);
    return with_extras(Hint(rule->level, std::string(rule->code), std::move(message)), rule->action, rule->cmd);
}

// "{name} at {path}:{line}" or "{name} in {path}".
std::string secret_hit(const Json& hit) {
    std::string name = read::text(hit, "name").value_or("secret");
    std::string path = read::text(hit, "path").value_or("?");
    Text line;
    // The position may be a number or a non-empty text: 12 and "12" both give "at path:12".
    // Anything else leaves line unset and selects the "in path" form.
    const Json* l = read::member(hit, "line");
    if (auto n = read::count(l)) line = std::to_string(*n);
    else if (l && l->is_string() && !l->get<std::string>().empty()) line = l->get<std::string>();
    return line ? fmt::format("{} at {}:{}", name, path, *line) : fmt::format("{} in {}", name, path);
}

Hint secret_detected(const Json& body) {
    const Json* hits = read::member(read::member(body, "data"), "hits");
    // Anything but an array is treated like a missing member, so the loop is skipped, the count is
    // 0 and the hint's data holds a JSON null.
    if (hits && !hits->is_array()) hits = nullptr;
    std::vector<std::string> texts;
    if (hits)
        for (const Json& hit : *hits) texts.push_back(secret_hit(hit));
    return Hint::error("SECRET_DETECTED", fmt::format("publish blocked: {} secret(s) detected in committed files: {}",
                                                      texts.size(), read::join(texts, "; ")))
        .with_action("remove the secret(s) from the files. If it is a genuine false positive: add an "
                     "`orik-wiki-publish: allow-secret` comment in the file, or re-publish with --allow-secret")
        .with_data(Json{{"hits", hits ? *hits : Json(nullptr)}});
}

Hint has_dependents(const Json& body) {
    std::vector<std::string> names = read::strings(read::member(body, "dependents"));
    auto version = read::text(body, "version");
    constexpr std::size_t listed = 10;
    // Only the message is cut to ten names; the data keeps the full list. min() keeps the end
    // iterator inside the vector for shorter lists, and 13 names print ten and " (+3 more)".
    std::vector<std::string> first(names.begin(),
                                   names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), listed)));
    std::string more = names.size() > listed ? fmt::format(" (+{} more)", names.size() - listed) : "";
    return Hint::error("HAS_DEPENDENTS",
                       fmt::format("cannot unpublish{}: {} package(s) depend on it -- unpublishing would break "
                                   "them: {}{}",
                                   version ? "@" + *version : "", names.size(), read::join(first, ", "), more))
        .with_action("deprecate this version instead (keeps existing installs resolving), or re-run the delete "
                     "with --force to unpublish anyway and break the dependents")
        .with_data(Json{{"dependents", names}});
}

// The hint for a code neither the special forms nor the table know.
Hint generic_hint(const std::string& code, const Answer& a) {
    Hint h = Hint::error(code, a.error.value_or("the registry rejected the request"));
    const Json* data = read::member(a.body, "data");
    // The branches are tried in order and the first that yields something wins, with the
    // registry's free text last. string_list() gives nothing for an array without text, so an
    // empty "allowed" falls through to "accepts". The action stays unset if none applies.
    if (auto allowed = string_list(read::member(data, "allowed"))) {
        h.action = "use one of: " + *allowed;
    } else if (auto accepts = string_list(read::member(data, "accepts"))) {
        h.action = "send at least one of: " + *accepts;
    } else if (auto field = read::text(data, "field")) {
        auto expected = read::text(data, "expected");
        h.action = expected ? fmt::format("{} expects {}", *field, *expected) : "check the value of " + *field;
    } else if (auto hint = read::text(a.body, "hint"); hint && !read::blank(*hint)) {
        h.action = std::string(utf8_trim(*hint));
    }
    return h;
}

// The body's own "hints" array names this code.
bool body_hints_cover(const Json& body, std::string_view code) {
    const Json* arr = read::member(body, "hints");
    if (!arr || !arr->is_array()) return false;
    return std::any_of(arr->begin(), arr->end(), [&](const Json& el) { return read::text(el, "code") == code; });
}

}  // namespace

Hints from_error(const std::string& message) {
    for (const TextRule& rule : TEXT_RULES)
        for (std::string_view needle : rule.needles)
            if (message.find(needle) != std::string::npos)
                return {with_extras(Hint(rule.level, std::string(rule.code), std::string(rule.message)), rule.action,
                                    rule.cmd)};
    return {};
}

Hints from_response(std::uint16_t status, const Json& body, const std::optional<std::string>& retry) {
    Answer a{status, body, read::text(body, "error"), retry};
    Hints out;
    if (auto code = read::text(body, "code")) {
        // These two forms come before the table and return alone, without status advice or the
        // body's own hints. They take the whole body, where a table row sees only its "data"
        // member and the status.
        if (*code == "SECRET_DETECTED") return {secret_detected(body)};
        if (*code == "HAS_DEPENDENTS") return {has_dependents(body)};
        // Only the table's own rows stand alone; an unknown code gets the
        // generic hint below, which keeps the status advice for 401, 403 and
        // 429 and the registry's free-text hint with it.
        if (auto known = from_code_table(*code, read::member(body, "data"), status)) return {std::move(*known)};

        if (!body_hints_cover(body, *code)) out.push_back(generic_hint(*code, a));
        // Codes looked up in a set: an answer may carry many thousands of hints.
        std::unordered_set<std::string> codes;
        for (const Hint& h : out) codes.insert(h.code);
        // insert() reports whether the code was new, so of several hints with one code the first
        // is kept, and the order of arrival is preserved.
        for (Hint& h : catalog::from_hints_array(body))
            if (codes.insert(h.code).second) out.push_back(std::move(h));
        const Json* new_page = read::member(read::member(body, "data"), "new_page");
        // get<bool>() is reached only for a real boolean, so a text "true" or a number 1 does not
        // clear the command.
        if (new_page && new_page->is_boolean() && new_page->get<bool>())
            for (Hint& h : out)
                if (h.code == "VISTA_FORGE_REQUIRED") h.cmd.reset();
        // Other coded answers end here, so conflict_hint and the 404, 413 and 5xx advice are
        // reached only when the body has no text "code".
        if (status != 401 && status != 403 && status != 429) return out;
    }
    if (auto h = status_hint(a)) out.push_back(std::move(*h));
    // Skipped when a hint already carries this text as its action, as generic_hint may have used
    // it; an unset action compares unequal.
    if (auto hint = read::text(body, "hint");
        hint && std::none_of(out.begin(), out.end(), [&](const Hint& h) { return h.action == *hint; }))
        out.push_back(Hint::info("SERVER_HINT", *hint));
    // The last resort for a status without a rule, such as a 400 with nothing but an "error" text,
    // so that the registry's own words still reach the user.
    if (out.empty() && a.error) out.push_back(Hint::error("REQUEST_REJECTED", *a.error));
    return out;
}

std::optional<std::string> string_list(const Json* value) {
    if (!value || !value->is_array()) return std::nullopt;
    // Elements that are not strings are left out, so an array of numbers joins to an empty text
    // and counts as no list.
    std::string joined = read::join(read::strings(value), ", ");
    if (joined.empty()) return std::nullopt;
    return joined;
}

}  // namespace orik::hints::error_map
