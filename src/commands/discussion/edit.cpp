#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/discussion/refs.hpp"
#include "commands/discussion/verbs.hpp"
#include "commands/thread_uploads.hpp"
#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::discussion {
namespace {

// The issue's body as its view shows it (under "discussion" when the view
// wraps the issue); anything but text reads as empty.
std::string current_body(RavuClient& client, const std::string& path) {
    JsonResponse view = client.send_raw("GET", path);
    if (!common::succeeded(view.status)) output::emit_error(view.status, view.body);
    const Json* discussion = read::member(view.body, "discussion");
    return read::text_or(read::member(discussion, "body") ? *discussion : view.body, "body");
}

}  // namespace

void edit(const Edit& v, RavuClient& client) {
    std::string path = discussion_path(resolve_issue_id(client, v.id));
    std::optional<std::string> replacement = common::body_from(v.body, v.body_file);
    // Attachments alone append to what the issue already says.
    std::string text = replacement ? *replacement : current_body(client, path);
    text = thread_uploads::append(client, v.page, path, "discussion", std::move(text), v.images, v.files);
    common::finish(client.request_raw("PATCH", path, Json{{"body", text}}));
}

}  // namespace orik::commands::discussion
