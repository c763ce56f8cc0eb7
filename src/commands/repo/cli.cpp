// Command line of `repo`.
#include "commands/cli_support.hpp"
#include "commands/repo/repo.hpp"

namespace orik::commands::repo {
namespace {

// The git reference option of the verbs that read the repository.
CLI::Option* git_ref(CLI::App& app, std::optional<std::string>& target, const std::string& help = "") {
    // Clone, download, pull and show share this, so the option's name and value label stay alike;
    // only download passes a help text.
    return cli::text(app, "--ref", target, help, "GIT_REF");
}

}  // namespace

// Each add pairs a verb's name and help with a callback that binds options to the fields of that
// verb's own struct. CLI11 keeps references to those fields and fills them while parsing, so the
// struct must outlive the callback.
std::function<RepoCommand()> define(CLI::App& group) {
    cli::Verbs<RepoCommand> verbs(group);
    verbs.add<Clone>("clone",
                     "Copy a page's files into a local directory (files-only working copy: no .git, no history -- the "
                     "wiki exposes no git wire protocol by design; pair with `repo push` for the edit loop) [git clone]",
                     [](CLI::App& app, Clone& v) {
                         cli::reference(app, v.reference);
                         // The slug comes from the reference, which is unknown while options are
                         // being defined, so the default appears here only as help text.
                         cli::local_path(cli::text(app, "--dir", v.dir, "Target directory (default: the slug)", "DIR"));
                         git_ref(app, v.git_ref);
                     });
    verbs.add<Download>("download",
                        "One-shot whole-repo ZIP: get the files OUT and go (streamed, any size; for the edit-and-push "
                        "loop use `repo clone` instead) [git archive]",
                        [](CLI::App& app, Download& v) {
                            cli::reference(app, v.reference);
                            git_ref(app, v.git_ref, "Branch, tag, or sha (default branch otherwise)");
                            // Without this option the name is settled after the response arrives:
                            // the server's if server_file_name accepts it, otherwise one built
                            // from the page and ref. Page name "site" at ref "feat/x" gives
                            // "site-feat-x.zip". A given path replaces an existing file; a name
                            // from the server does not.
                            cli::local_path(cli::text(
                                app, "-o,--out", v.out,
                                "Output zip path (default: the server's filename, <slug>.zip or <slug>-<ref>.zip)", "OUT"));
                            // The zip is saved first and removed only after a complete extraction,
                            // so it stays if unzip fails or entries are kept or skipped. It can be
                            // combined with --out.
                            cli::local_path(cli::text(app, "--extract", v.extract,
                                                      "Unpack into this directory and discard the zip", "EXTRACT"));
                        });
    verbs.add<Pull>("pull", "Pull a page's files into a directory (overwrites) [git pull]", [](CLI::App& app, Pull& v) {
        cli::reference(app, v.reference);
        // In CLI11 default_str changes only the default shown in help and does not assign v.dir.
        cli::local_path(cli::text(app, "--dir", v.dir, "", "DIR"))->default_str(".");
        git_ref(app, v.git_ref);
    });
    // Repeated --files options add up: "--files a b --files c" gives three values. In "--files a b
    // site" the last word is also taken as a file, which leaves the reference positional empty.
    verbs.add<Push>(
        "push", "Commit + push files to a page's repo [git commit/push]",
        [](CLI::App& app, Push& v) {
            // Optional: a reference typed after the files lands among them, and
            // the runner takes it from there.
            cli::positional(app, "reference", v.reference, "");
            // Every value up to the next option or "--", over any number of occurrences.
            cli::local_path(app.add_option("--files", v.files, ""))
                ->type_name("FILES")
                ->required()
                ->expected(1, CLI::detail::expected_max_vector_size)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            cli::text(app, "-m,--message", v.message, "", "MESSAGE");
        },
        {"commit"});
    verbs.add<Show>("show", "Print a file at a ref [git show]", [](CLI::App& app, Show& v) {
        cli::reference(app, v.reference);
        // This path is inside the repository, so it is not marked with local_path as --dir and
        // --files are.
        cli::positional(app, "path", v.path, "")->type_name("PATH");
        git_ref(app, v.git_ref);
    });
    verbs.add<Log>("log", "Commit history [git log]", [](CLI::App& app, Log& v) {
        cli::reference(app, v.reference);
        cli::count(app, "--limit", v.limit, "", "LIMIT");
    });
    verbs.add<Status>("status", "Page status / detail [git status]", cli::reference_only<Status>);
    verbs.add<Contributors>("contributors", "List contributors [git shortlog]", cli::reference_only<Contributors>);
    verbs.add<Rm>("rm", "Remove a file from the repo [git rm]", [](CLI::App& app, Rm& v) {
        cli::reference(app, v.reference);
        cli::positional(app, "path", v.path, "")->type_name("PATH");
    });
    verbs.add<Delete>("delete", "Soft-delete a page (--hard permanently, requires --confirm) [gh repo delete]",
                      [](CLI::App& app, Delete& v) {
                          cli::reference(app, v.reference);
                          // The two flags are bound independently, so --hard alone still parses;
                          // their pairing is not a parsing rule.
                          cli::flag(app, "--confirm", v.confirm, "");
                          cli::flag(app, "--hard", v.hard, "");
                      });
    verbs.add<Undelete>("undelete", "Restore a soft-deleted page", [](CLI::App& app, Undelete& v) {
        cli::reference(app, v.reference);
        cli::flag(app, "--confirm-not-bloat", v.confirm_not_bloat,
                  "Assert the page is NOT resurrected bloat: a soft-delete is often a judgment someone already made. "
                  "Without this the server discloses who deleted it and when, and refuses (UNDELETE_NEEDS_CONFIRM)");
    });
    verbs.add<Transfer>("transfer", "Transfer a page to an org or user [gh repo transfer]", [](CLI::App& app, Transfer& v) {
        cli::reference(app, v.reference);
        // Neither option is required or excludes the other here, so a command line with both or
        // with neither parses.
        cli::text(app, "--to-org", v.to_org, "", "TO_ORG");
        cli::text(app, "--to-user", v.to_user, "", "TO_USER");
    });
    verbs.add<Reindex>("reindex", "Rebuild a page's index from its repo (admin)", cli::reference_only<Reindex>);
    verbs.add<Rename>("rename", "Rename a page slug; the old slug 301s everywhere afterward [gh repo rename]",
                      [](CLI::App& app, Rename& v) {
                          // CLI11 fills positionals in the order they are added, so swapping these
                          // two would reverse the rename.
                          cli::positional(app, "from", v.from, "")->type_name("FROM");
                          cli::positional(app, "to", v.to, "")->type_name("TO");
                      });
    verbs.add<Fork>("fork", "Fork a page (source-only) under your own owner, or into an org", [](CLI::App& app, Fork& v) {
        cli::reference(app, v.reference);
        cli::text(app, "--org", v.org, "Fork into an org you belong to (default: your own handle)", "ORG");
    });
    // Call the result only after parsing, since the bound fields hold the user's values only from
    // then on.
    return verbs.converter();
}

}  // namespace orik::commands::repo
