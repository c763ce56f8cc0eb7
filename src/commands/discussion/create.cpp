/*
 * Opens an issue on a page with a single POST and prints the answer. The text and the attachments
 * are first joined into one body, and a failed status ends in the error output before the hints
 * are built.
 */
#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/discussion/verbs.hpp"
#include "commands/thread_uploads.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"

namespace orik::commands::discussion {

void create(const Create& v, RavuClient& client) {
    std::string segment = common::pkg_path_segment(v.reference);
    bool attachments = !v.images.empty() || !v.files.empty();
    std::optional<std::string> body = common::body_from(v.body, v.body_file);
    // The body is moved in and replaced by what embed returns, so the request below carries the
    // returned text.
    body = thread_uploads::embed(client, segment, std::move(body), v.images, v.files);

    // The optional keys are written only when they hold something: a title alone, with no body
    // coming back from embed, posts just {"title": ...}.
    Json issue = {{"title", v.title}};
    if (body) issue["body"] = *body;
    if (v.category) issue["category"] = wire_name(*v.category);
    JsonResponse answer = client.send_raw("POST", "/api/pages/" + segment + "/discussions", issue);
    if (!common::succeeded(answer.status)) output::emit_error(answer.status, answer.body);

    Hints hints = hints::catalog::from_success_body_with(answer.body);
    // Whoever already attached something needs no advert for attaching.
    if (!attachments)
        if (auto reveal = hints::catalog::discussion_image(answer.body)) output::append_new_codes(hints, {*reveal});
    output::emit(answer.body, std::move(hints));
}

}  // namespace orik::commands::discussion
