#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/discussion/refs.hpp"
#include "commands/discussion/verbs.hpp"
#include "commands/thread_uploads.hpp"

namespace orik::commands::discussion {

void comment(const Comment& v, RavuClient& client) {
    // The reference is judged (and looked up) before the body file is read.
    std::string path = discussion_path(resolve_issue_id(client, v.id));
    std::string text = common::body_from(v.body, v.body_file).value_or("");
    text = thread_uploads::append(client, v.page, path, "discussion", std::move(text), v.images, v.files);
    Json reply = {{"body", text}};
    if (v.parent_reply_id) reply["parent_reply_id"] = *v.parent_reply_id;
    common::finish(client.send_raw("POST", path + "/replies", reply));
}

}  // namespace orik::commands::discussion
