// Command line of `pr`.
#include "commands/cli_support.hpp"
#include "commands/pr/pr.hpp"

namespace orik::commands::pr {
namespace {

// The verbs that name nothing but the pull request.
template <class V>
void id_only(CLI::App& app, V& v) {
    // Takes any verb struct with a string `id`. For Comment and Review it is only the first step,
    // and their own options follow; for the other verbs that use it, it is the whole definition.
    cli::positional(app, "id", v.id, "")->type_name("ID");
}

}  // namespace

// Ties each verb's struct to its subcommand and binds the options to that struct's fields, whose
// defaults stand for what was not typed. The function returned hands the chosen verb over as a
// PrCommand, the form run() dispatches on. A new verb needs an entry here, a place in the variant
// and a way to be run.
std::function<PrCommand()> define(CLI::App& group) {
    cli::Verbs<PrCommand> verbs(group);
    verbs.add<Create>("create", "Propose changes (uploads new file contents; the server builds the diff) [gh pr create]",
                      [](CLI::App& app, Create& v) {
                          cli::reference(app, v.reference);
                          // The title must be given, while a body left out stays an empty
                          // optional, and create() then sends no "body" key at all.
                          cli::text(app, "--title", v.title, "", "TITLE")->required();
                          cli::text(app, "-b,--body", v.body, "", "BODY");
                          cli::flag(app, "--draft", v.draft, "Open as a draft (merge is blocked until `pr ready`)");
                          cli::local_path(cli::greedy_values(app, "--files", v.files,
                                                             "Local files whose contents become the proposed change",
                                                             "FILES"))
                              ->required();
                      });
    verbs.add<List>("list", "List pull requests [gh pr list]", [](CLI::App& app, List& v) {
        cli::reference(app, v.reference);
        // The words accepted come from STATE_WORDS, the same table that gives the query value in
        // run.cpp, so the two spellings cannot drift apart. Without the option `status` stays
        // empty and no state is asked for.
        cli::choice(app, "--status", v.status, STATE_WORDS,
                    "Filter by state (a typo'd filter used to return the wrong rows)", "STATUS");
    });
    verbs.add<View>("view", "View a pull request [gh pr view]", id_only<View>);
    verbs.add<Comment>("comment", "Comment on a pull request [gh pr comment]", [](CLI::App& app, Comment& v) {
        id_only(app, v);
        // Required even when the comment is meant to carry only attachments.
        cli::text(app, "-b,--body", v.body, "", "BODY")->required();
        // Images and files fill separate lists, so order is kept within each flag but not between
        // them: `--file a --image b` still embeds b first.
        cli::local_path(cli::each(app, "--image", v.images,
                                  "Attach an image (repeatable): uploads and embeds each URL in flag order", "IMAGES"));
        cli::local_path(cli::each(
            app, "--file", v.files,
            "Attach any-type files (repeatable): embeds a [name](url) link per file, in flag order (after images)",
            "FILES"));
        cli::text(app, "--page", v.page,
                  "Override the page <owner>/<slug> for the attachment (auto-resolved from the PR otherwise)", "PAGE");
    });
    verbs.add<Merge>("merge", "Merge a pull request [gh pr merge]", id_only<Merge>);
    verbs.add<Close>("close", "Close a pull request [gh pr close]", id_only<Close>);
    verbs.add<Diff>("diff", "Show a pull request diff [gh pr diff]", id_only<Diff>);
    verbs.add<Review>("review", "Approve / request changes [gh pr review]", [](CLI::App& app, Review& v) {
        id_only(app, v);
        // Neither flag is required at parsing and both may be given together. The Review route in
        // run.cpp settles it: it fails on neither, and lets --request-changes win over both.
        cli::flag(app, "--approve", v.approve, "");
        cli::flag(app, "--request-changes", v.request_changes, "");
        cli::text(app, "-b,--body", v.body, "", "BODY");
    });
    verbs.add<Revert>("revert", "Revert a merged pull request", id_only<Revert>);
    verbs.add<Ready>("ready", "Mark a draft ready [gh pr ready]", id_only<Ready>);
    verbs.add<Reopen>("reopen", "Reopen a closed pull request [gh pr reopen]", id_only<Reopen>);
    return verbs.converter();
}

}  // namespace orik::commands::pr
