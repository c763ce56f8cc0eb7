// Command line of `page`.
#include <string_view>

#include "commands/cli_support.hpp"
#include "commands/page/page.hpp"
#include "config.hpp"

namespace orik::commands::page {
namespace {

// "(web: <host>/users/<handle>/stars)": the registry's web site serves the
// list under its own host.
std::string stars_about() {
    std::string_view host = DEFAULT_REGISTRY_URL;
    if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    return "List the pages you've starred (web: " + std::string(host) + "/users/<handle>/stars)";
}

}  // namespace

// Each add ties a record type to a verb name, its help text and a function that binds options to
// the fields of that record. The verbs stand in the same order as the alternatives of PageCommand,
// so a new verb belongs at the same place in both. Options are only collected here; rules that
// span several of them are applied where the command runs.
std::function<PageCommand()> define(CLI::App& group) {
    cli::Verbs<PageCommand> verbs(group);
    // Delete and Undelete are the records of the repo verbs, brought in by using-declarations, so
    // a field added or renamed there has to fit these bindings too.
    verbs.add<Delete>("delete", "Delete a page (soft by default; alias of `repo delete`) [gh repo delete]",
                      [](CLI::App& app, Delete& v) {
                          cli::reference(app, v.reference);
                          cli::flag(app, "--confirm", v.confirm, "");
                          // The link between --hard and --confirm is stated in the help only; the
                          // two flags are bound independently here.
                          cli::flag(app, "--hard", v.hard, "Permanently delete (unrecoverable), requires --confirm");
                      });
    verbs.add<Undelete>("undelete", "Restore a soft-deleted page (alias of `repo undelete`)",
                        [](CLI::App& app, Undelete& v) {
                            cli::reference(app, v.reference);
                            cli::flag(app, "--confirm-not-bloat", v.confirm_not_bloat,
                                      "Assert the page is NOT resurrected bloat (see repo undelete)");
                        });
    verbs.add<Create>("create", "Create a page (no package/tarball) [gh repo create]", [](CLI::App& app, Create& v) {
        cli::positional(app, "slug", v.slug, "")->type_name("SLUG");
        // Bound as plain text: the accepted types are named in the help, so a new type needs a
        // change to that wording and not to the binding.
        cli::text(app, "--type", v.type_, "Page type: app | skill | component | bootstrap", "TYPE")->required();
        cli::text(app, "--brief", v.brief, "One-line summary shown in listings and search", "BRIEF")->required();
        cli::text(app, "--title", v.title, "Display title (default: humanized from the slug)", "TITLE");
        // The record starts out with "0.1.0", so leaving this option out still gives the page a
        // version.
        cli::text(app, "--version", v.version, "", "VERSION");
        cli::text(app, "--org", v.org, "Create under an org, by HANDLE (e.g. \"orik\"), not display name", "ORG");
        cli::flag(app, "--private", v.private_, "Create the page private");
        // Being required only ensures the option is present. Whether the reason is long enough is
        // decided in create(), after trimming.
        cli::text(app, "--because", v.because,
                  "Why no existing page is the right home for this content (the wiki-bloat question). Answered BEFORE "
                  "anything is created; placeholder justifications are rejected",
                  "BECAUSE")
            ->required();
    });
    // The options may be combined freely here, and hero() settles which one counts: --clear first,
    // then any of --headline, --subhead and --screenshot, then --image, and otherwise the status
    // is shown. --accent is sent only along with the headline group.
    verbs.add<Hero>("hero", "Set the hero (billboard or static, or --clear); with no flags, show its status",
                    [](CLI::App& app, Hero& v) {
                        cli::reference(app, v.reference);
                        cli::text(app, "--headline", v.headline, "", "HEADLINE");
                        cli::text(app, "--subhead", v.subhead, "", "SUBHEAD");
                        cli::text(app, "--screenshot", v.screenshot, "", "SCREENSHOT");
                        cli::text(app, "--image", v.image, "", "IMAGE");
                        cli::text(app, "--accent", v.accent, "", "ACCENT");
                        cli::flag(app, "--clear", v.clear, "");
                    });
    // Each axis has two opposite flags instead of one, so that "not mentioned" (both false) stays
    // distinct from either choice. Without that, changing the releases axis could not be told from
    // also asking for a source setting.
    verbs.add<Visibility>("visibility", "Show or set visibility (source / releases axes, or a --preset)",
                          [](CLI::App& app, Visibility& v) {
                              cli::reference(app, v.reference);
                              // Optional, unlike the reference: when it is left out, the field
                              // stays empty instead of holding a default.
                              cli::positional(app, "value", v.value, "public | private (the page itself)")
                                  ->type_name("VALUE");
                              cli::flag(app, "--public-releases", v.public_releases, "");
                              cli::flag(app, "--private-releases", v.private_releases, "");
                              cli::flag(app, "--hide-source", v.hide_source, "");
                              cli::flag(app, "--show-source", v.show_source, "");
                              cli::text(app, "--pkg", v.pkg, "installable-package visibility: public | private", "PKG");
                              cli::text(app, "--preset", v.preset,
                                        "open (alias: public) | licensed | private (alias: preview)", "PRESET");
                          });
    verbs.add<Star>("star", "Star (or --remove unstar) a page", [](CLI::App& app, Star& v) {
        cli::reference(app, v.reference);
        cli::flag(app, "--remove", v.remove, "");
    });
    // The record has no fields, so there is nothing to bind. The help text is built while the
    // verbs are defined, which lets it name the configured default host.
    verbs.add<Stars>("stars", stars_about(), [](CLI::App&, Stars&) {});
    verbs.add<Highfive>("highfive", "High-five (or --remove) a page", [](CLI::App& app, Highfive& v) {
        cli::reference(app, v.reference);
        cli::flag(app, "--remove", v.remove, "");
        cli::text(app, "--note", v.note, "", "NOTE");
    });
    // A record whose single field is the reference needs no lambda of its own; Health below uses
    // the same helper.
    verbs.add<Stats>("stats", "Page info, popularity, metadata", cli::reference_only<Stats>);
    verbs.add<Health>("health", "Unresolved health issues for a page", cli::reference_only<Health>);
    // Both fields are optionals, so an omitted option stays distinguishable from a given one, such
    // as a limit of 0.
    verbs.add<Trending>("trending", "Trending pages, ranked", [](CLI::App& app, Trending& v) {
        cli::count(app, "--limit", v.limit, "", "LIMIT");
        cli::text(app, "--type", v.type_filter, "", "TYPE_FILTER");
    });
    verbs.add<Attach>("attach", "Upload image(s) to a page's attachment store; prints the wiki URLs",
                      [](CLI::App& app, Attach& v) {
                          cli::reference(app, v.reference);
                          // At least one file is required, so attach() is not started from the
                          // command line with an empty list. The files keep their typed order,
                          // which is also the order of the upload and of the printed items.
                          cli::local_path(cli::positionals(app, "files", v.files,
                                                           "Image files (png/jpg/jpeg/webp/gif, 10 MB each)"))
                              ->type_name("FILES")
                              ->required();
                      });
    verbs.add<Render>("render", "Get the no-chrome public render URL for a page file (e.g. privacy.html)",
                      [](CLI::App& app, Render& v) {
                          cli::reference(app, v.reference);
                          // Positionals are filled in the order they are added, so this has to
                          // stay after the reference.
                          cli::positional(app, "path", v.path, "File to render, e.g. privacy.html")->type_name("PATH");
                      });
    return verbs.converter();
}

}  // namespace orik::commands::page
