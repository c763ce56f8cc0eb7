// Command line of `issue`.
#include "commands/cli_support.hpp"
#include "commands/discussion/discussion.hpp"

namespace orik::commands::discussion {
namespace {

// The default help for verbs that write a new text. `edit` passes its own wording, because there
// the links are appended.
constexpr const char* IMAGE_HELP = "Attach an image (repeatable): uploads and embeds each URL in flag order";
constexpr const char* FILE_HELP =
    "Attach any-type files (repeatable): logs, patches, CAD, archives...; embeds a [name](url) link per file, in flag "
    "order (after images)";
constexpr const char* BODY_FILE_HELP = "Read the body from a file (long or multi-line bodies)";
constexpr const char* REPLY_ID_HELP = "Reply id (from `issue view <id>`)";
// Each category word is its own help; only q-and-a needs a note.
constexpr const char* CATEGORY_NOTE = " (q-and-a: Shown as \"question\" in the UI)";

// A string rather than a number, since `view` also accepts <owner>/<slug> in this place.
void id_argument(CLI::App& app, std::string& id) { cli::positional(app, "id", id, "")->type_name("ID"); }


// Has to be called after id_argument: CLI11 fills positionals in the order they were added, so
// swapping the calls would swap the two ids on the command line. The help differs by verb and is
// passed in.
void reply_id_argument(CLI::App& app, std::string& reply_id, const std::string& help) {
    cli::positional(app, "reply_id", reply_id, help)->type_name("REPLY_ID");
}

// -b/--body and --body-file, which exclude each other.
template <class V>
void body_options(CLI::App& app, V& v, const std::string& body_file_help) {
    // V can be any verb struct with `body` and `body_file` members. Both start out absent, which
    // is how require_body's conditions and the code that reads the text tell what was given.
    auto* body = cli::text(app, "-b,--body", v.body, "", "BODY");
    auto* file = cli::local_path(cli::text(app, "--body-file", v.body_file, body_file_help, "BODY_FILE"));
    // One call is enough, as CLI11 records an exclusion on both options.
    body->excludes(file);
}

// --image and --file: local files, uploaded and linked in the text.
template <class V>
void attachments(CLI::App& app, V& v, const std::string& image_help = IMAGE_HELP,
                 const std::string& file_help = FILE_HELP) {
    // Images and files land in separate lists, so their order relative to each other is not kept:
    // `--file a.log --image b.png` still embeds the image first. Within one list the order of the
    // flags holds.
    cli::local_path(cli::each(app, "--image", v.images, image_help, "IMAGES"));
    cli::local_path(cli::each(app, "--file", v.files, file_help, "FILES"));
}

// Lines that must carry a body (or, for `edit`, an attachment to append) are
// refused once the verb's line has been read.
void require_body(CLI::App& app, std::function<bool()> given) {
    // The test has to wait for the callback, because the fields are still empty while the verb is
    // being defined. `given` is moved in, since the callback outlives this call. The message names
    // --body even where another option would also satisfy the test.
    app.callback([given = std::move(given)] {
        if (!given()) cli::missing_argument("--body <BODY>");
    });
}

}  // namespace

// Describes the verbs of `issue` and ties each argument to a field of the verb's struct. The
// lambdas and conditions hold references to `v` that are used during parsing, after the binding
// code has run. Positionals are read in the order they are added, so their order in a lambda is
// part of the command's syntax.
std::function<DiscussionCommand()> define(CLI::App& group) {
    cli::Verbs<DiscussionCommand> verbs(group);
    verbs.add<Create>("create", "Open an issue on a page [gh issue create]", [](CLI::App& app, Create& v) {
        cli::reference(app, v.reference);
        cli::text(app, "--title", v.title, "", "TITLE")->required();
        // No require_body follows, so an issue can be opened with a title alone.
        body_options(app, v, BODY_FILE_HELP);
        // A word outside CATEGORY_WORDS is refused on the command line. The help starts as a
        // std::string because a literal and CATEGORY_NOTE are both character pointers, which
        // cannot be added.
        cli::choice(app, "--category", v.category, CATEGORY_WORDS,
                    std::string("Omit to let the server default it to general") + CATEGORY_NOTE, "CATEGORY");
        attachments(app, v);
    });
    verbs.add<List>("list", "List a page's issues [gh issue list]", [](CLI::App& app, List& v) {
        cli::reference(app, v.reference);
        cli::choice(app, "--status", v.status, STATUS_WORDS,
                    "Filter by status (a typo'd filter used to return the wrong rows)", "STATUS");
        cli::choice(app, "--category", v.category, CATEGORY_WORDS,
                    std::string("Filter by category (a typo'd filter would silently match nothing)") + CATEGORY_NOTE,
                    "CATEGORY");
    });
    verbs.add<View>("view", "View an issue + replies [gh issue view]", [](CLI::App& app, View& v) {
        // The two forms are `view <id>` and `view <owner>/<slug> 12`; the number only has a
        // meaning in the second.
        id_argument(app, v.id);
        cli::positional(app, "number", v.number, "Per-page issue number when `id` is <owner>/<slug>")
            ->type_name("NUMBER");
    });
    verbs.add<Comment>("comment", "Reply to an issue [gh issue comment]", [](CLI::App& app, Comment& v) {
        id_argument(app, v.id);
        body_options(app, v, "Read the reply body from a file (long or multi-line bodies)");
        // Left out, the request carries no `parent_reply_id` key at all, rather than an empty one.
        cli::text(app, "--parent", v.parent_reply_id, "", "PARENT_REPLY_ID");
        attachments(app, v);
        cli::text(app, "--page", v.page,
                  "Override the page <owner>/<slug> for the attachment (auto-resolved from the discussion otherwise)",
                  "PAGE");
        // Attachments alone do not make a reply: `comment 7 --image a.png` is refused, unlike the
        // same options on `edit`. An empty --body counts as given, because only its presence is
        // tested.
        require_body(app, [&v] { return v.body || v.body_file; });
    });
    verbs.add<Answer>("answer", "Mark a reply as the answer", [](CLI::App& app, Answer& v) {
        id_argument(app, v.id);
        reply_id_argument(app, v.reply_id, "");
    });
    verbs.add<Triage>("triage", "Pin / lock / set status / set labels (triage)", [](CLI::App& app, Triage& v) {
        id_argument(app, v.id);
        cli::choice(app, "--status", v.status, STATUS_WORDS, "", "STATUS");
        // Two flags for each setting let the verb tell "set", "clear" and "not mentioned" apart,
        // which a single bool could not.
        cli::flag(app, "--pin", v.pin, "");
        cli::flag(app, "--unpin", v.unpin, "");
        cli::flag(app, "--lock", v.lock, "");
        cli::flag(app, "--unlock", v.unlock, "");
        cli::each(app, "--label", v.labels, "", "LABELS");
    });
    verbs.add<Subscribe>("subscribe", "Subscribe to an issue's notifications [gh issue subscribe]",
                         [](CLI::App& app, Subscribe& v) {
                             id_argument(app, v.id);
                             // The field has a trailing underscore because `default` is a C++
                             // keyword.
                             cli::flag(app, "--default", v.default_,
                                       "Reset to the default instead (participating if you've participated, else none)");
                         });
    verbs.add<Mute>("mute", "Mute an issue's notifications", [](CLI::App& app, Mute& v) { id_argument(app, v.id); });
    verbs.add<Close>("close", "Close an issue (triage status=closed) [gh issue close]", [](CLI::App& app, Close& v) {
        id_argument(app, v.id);
        cli::text(app, "-c,--comment", v.comment, "Post a closing comment first, then close (like `gh issue close`)",
                  "COMMENT");
    });
    verbs.add<Reopen>("reopen", "Reopen a closed issue (triage status=open) [gh issue reopen]",
                      [](CLI::App& app, Reopen& v) { id_argument(app, v.id); });
    verbs.add<React>("react", "React (high-five) to an issue", [](CLI::App& app, React& v) {
        id_argument(app, v.id);
        cli::flag(app, "--remove", v.remove, "");
        cli::text(app, "--note", v.note, "", "NOTE");
    });
    verbs.add<Edit>("edit", "Edit an issue body; --image appends (rewrite images via --body) [gh issue edit]",
                    [](CLI::App& app, Edit& v) {
                        id_argument(app, v.id);
                        body_options(app, v, BODY_FILE_HELP);
                        // Replaces both default help texts: attachments here are added to a body,
                        // so passing --image again does not replace an earlier image.
                        attachments(app, v,
                                    "Attach an image (repeatable): APPENDS to the body being written; to replace "
                                    "images, pass the corrected full body via --body/--body-file",
                                    "Attach any-type files (repeatable): APPENDS a [name](url) link per file, after "
                                    "any --image embeds");
                        cli::text(app, "--page", v.page,
                                  "Page override for the attachment (auto-resolved from the issue otherwise)", "PAGE");
                        // An attachment is enough here, as it has a body to be appended to: `edit
                        // 7 --file a.log` passes. `edit 7` is refused, and so is `edit 7 --page
                        // o/s`, since a page alone changes nothing.
                        require_body(app, [&v] { return v.body || v.body_file || !v.images.empty() || !v.files.empty(); });
                    });
    verbs.add<EditComment>("edit-comment", "Edit one of an issue's replies [gh issue comment --edit]",
                           [](CLI::App& app, EditComment& v) {
                               id_argument(app, v.id);
                               reply_id_argument(app, v.reply_id, REPLY_ID_HELP);
                               body_options(app, v, BODY_FILE_HELP);
                               // This verb takes no attachments, so a new text is the only thing
                               // it can be given, and one of the two sources must be there.
                               require_body(app, [&v] { return v.body || v.body_file; });
                           });
    verbs.add<DeleteComment>("delete-comment",
                             "Delete one of an issue's replies, leaving a tombstone [gh issue comment --delete]",
                             [](CLI::App& app, DeleteComment& v) {
                                 id_argument(app, v.id);
                                 // Comes second on the line, after the issue's id, just as in
                                 // `answer` and `edit-comment`.
                                 reply_id_argument(app, v.reply_id, REPLY_ID_HELP);
                             });
    verbs.add<Delete>("delete", "Delete a whole issue (--confirm) [gh issue delete]", [](CLI::App& app, Delete& v) {
        id_argument(app, v.id);
        // Nothing here makes the flag mandatory; the line parses without it, and `v.confirm`
        // records whether it was given.
        cli::flag(app, "--confirm", v.confirm, "Deleting an issue removes it and every reply for everyone");
    });
    return verbs.converter();
}

}  // namespace orik::commands::discussion
