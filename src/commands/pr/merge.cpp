/*
 * Merges a pull request with one POST and prints the answer. It sends the request itself rather
 * than through routes::run, because a failed answer may need one more hint than the error map
 * gives. That hint is added after the mapped ones, when draft_refusal finds a refusal told only in
 * words.
 */
#include <fmt/format.h>

#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/pr/verbs.hpp"
#include "commands/routes.hpp"
#include "hints/error_map.hpp"
#include "output.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pr {
namespace {

// A registry that refuses a draft only in words (400, no code) still gets
// the advice its error code would have carried.
bool draft_refusal(std::uint16_t status, const Json& answer) {
    std::optional<std::string> error = read::text(answer, "error");
    // An answer with a `code` is left to the error map, so the draft advice is not added here a
    // second time.
    if (status != 400 || read::member(answer, "code") || !error) return false;
    // Lower-cased first, so "Draft PRs cannot be merged" matches as well.
    return ascii_lower(*error).find("draft") != std::string::npos;
}

}  // namespace

void merge(const Merge& v, RavuClient& client) {
    JsonResponse answer =
        routes::send(client, {.method = "POST", .path = "/api/prs/{id}/merge", .params = {{"id", v.id}}, .body = Json::object()});
    if (common::succeeded(answer.status)) {
        output::emit(answer.body);
        return;
    }
    Hints hints = hints::error_map::from_response(answer.status, answer.body);
    if (draft_refusal(answer.status, answer.body))
        hints.push_back(Hint::warn("DRAFT_BLOCKS_MERGE", "this PR is a draft; drafts cannot be merged")
                            .with_action("mark it ready, then merge")
                            .with_cmd(fmt::format("orik-wiki pr ready {}", v.id)));
    output::fail(output::failure_data(answer.status, answer.body), hints);
}

}  // namespace orik::commands::pr
