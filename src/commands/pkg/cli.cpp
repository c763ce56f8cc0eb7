// The `pkg` verbs: arguments, help texts and the conversion into PkgCommand.
#include "commands/pkg/pkg.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "commands/cli_support.hpp"

namespace orik::commands::pkg {
namespace {

// Arguments shared by `install` and `add`.
void install_args(CLI::App& app, install::InstallArgs& a) {
    // The options write into the InstallArgs passed in, which Install and Add each hold as `args`,
    // so an option added here reaches both verbs.
    cli::positionals(app, "REFS", a.refs,
                     "Packages to install (owner/slug[@spec]); empty reinstalls from .installed.json");
    cli::text(app, "--org", a.org, "", "ORG");
    cli::flag(app, "-D,--dev", a.dev, "Include root packages' devDependencies");
    cli::flag(app, "--allow-unsigned", a.allow_unsigned, "Install even when integrity/signature can't be verified");
    cli::flag(app, "--allow-sudo", a.allow_sudo, "Permit a package's install script to run as root");
    cli::flag(app, "--ignore-scripts", a.ignore_scripts, "Skip running install/postinstall scripts");
    // The platform names stand in the help text alone. This call hands over no list of allowed
    // values, so a new name has to be added here and wherever the value is interpreted.
    cli::text(app, "--platform", a.platform, "Resolve for a specific platform (windows|macos|linux|any)", "PLATFORM");
}

void publish_args(CLI::App& app, author::PublishArgs& a) {
    cli::text(app, "--version", a.version, "Override the manifest version for this publish", "VERSION");
    cli::text(app, "--org", a.org, "Publish under an org (owner)", "ORG");
    cli::text(app, "--tag", a.tag, "Apply a dist-tag (e.g. beta)", "TAG");
    cli::flag(app, "--skip-lint", a.skip_lint, "Downgrade lint errors to warnings (server still enforces hard rules)");
    cli::flag(app, "--allow-fork", a.allow_fork,
              "Allow creating a separate package under your namespace on a slug collision");
    cli::flag(app, "--allow-secret", a.allow_secret,
              "Publish even if the server's secret scan flags a committed value (false positive)");
    // The members end in an underscore because `private` and `public` are C++ keywords.
    cli::flag(app, "--private", a.private_, "Set the page private on first publish");
    cli::flag(app, "--public", a.public_, "Set the page public on first publish");
    // Declared so that a script passing -y or --yes is not refused for an unknown option.
    cli::flag(app, "-y,--yes", a.yes, "Non-interactive (accepted; this build never prompts)");
    cli::flag(app, "--include-media", a.include_media,
              "Ship page-asset media (hero, screenshots/, videos) in the tarball. Off by default -- those are page "
              "assets, not install payload. Use for the rare package that needs a media file at runtime");
}

// Shared by the verbs that take a plain list of packages, uninstall and update. Install and add
// declare REFS themselves because an empty list has its own meaning there, which their help
// explains.
CLI::Option* refs(CLI::App& app, std::vector<std::string>& target) {
    return cli::positionals(app, "REFS", target, "");
}

// The sub-verbs of `dist-tag`.
std::function<DistTagCommand()> define_dist_tag(CLI::App& app) {
    // The same scheme as in define(), one level down: each sub-verb has its own type, and the
    // parsed one becomes the DistTagCommand.
    cli::Verbs<DistTagCommand> verbs(app);
    verbs.add<DistTagAdd>("add", "Tag a version: <owner>/<slug>@<version> <tag>", [](CLI::App& a, DistTagAdd& v) {
        cli::reference(a, v.reference);
        cli::positional(a, "TAG", v.tag, "");
    });
    verbs.add<DistTagRm>("rm", "Remove a tag: <owner>/<slug> <tag>", [](CLI::App& a, DistTagRm& v) {
        cli::reference(a, v.reference);
        cli::positional(a, "TAG", v.tag, "");
    });
    verbs.add<DistTagLs>("ls", "List dist-tags: <owner>/<slug>",
                         [](CLI::App& a, DistTagLs& v) { cli::reference(a, v.reference); });
    // The ready-made converter is enough here, as nothing has to be adjusted between parsing and
    // the result. define() takes reader() instead and wraps it in checks of its own.
    return verbs.converter();
}

}  // namespace

// Works in two phases. Now, before parsing, it declares the verbs on the group; the closure it
// returns runs after parsing and builds the command from what the parser stored. Whatever the
// closure needs must therefore outlive this function.
std::function<PkgCommand()> define(CLI::App& group) {
    cli::Verbs<PkgCommand> verbs(group);
    // Install and Add carry the same arguments, so afterwards only the type held in the PkgCommand
    // tells the two verbs apart.
    verbs.add<Install>("install", "Install packages with their dependencies [npm install]",
                       [](CLI::App& app, Install& v) { install_args(app, v.args); });
    verbs.add<Add>("add", "Add a package to the local manifest and install it [npm install <pkg>]",
                   [](CLI::App& app, Add& v) { install_args(app, v.args); });
    verbs.add<Uninstall>("uninstall", "Remove a package (and refuse if others depend on it) [npm uninstall]",
                         [](CLI::App& app, Uninstall& v) {
                             refs(app, v.refs);
                             cli::flag(app, "--force", v.force, "Remove even if other installed packages depend on it");
                         });
    verbs.add<Update>("update", "Update installed packages to latest [npm update]",
                      [](CLI::App& app, Update& v) { refs(app, v.refs); });
    verbs.add<Outdated>("outdated", "Show installed packages with newer versions available [npm outdated]",
                        [](CLI::App& app, Outdated& v) {
                            cli::flag(app, "--quiet", v.quiet,
                                      "Print nothing; exit non-zero when an installed package is behind the registry "
                                      "(for hooks/scripts: a cheap staleness probe)");
                        });
    // A verb without arguments still passes a callback, an empty one. Its type alone is the whole
    // command.
    verbs.add<List>("list", "List installed packages [npm ls]", [](CLI::App&, List&) {});
    verbs.add<Why>("why", "Explain why a package is installed [npm why]",
                   [](CLI::App& app, Why& v) { cli::reference(app, v.reference); });
    verbs.add<Link>("link", "Point a slug at a local checkout [npm link]", [](CLI::App& app, Link& v) {
        cli::reference(app, v.reference);
        // cli::text returns the option it declares, and cli::local_path is applied to that option.
        // The other options here that name a local file or directory, --out of pack and --file of
        // notes, are wrapped in the same way, and a new one should follow them.
        cli::local_path(cli::text(app, "--path", v.path, "Local checkout directory (default: current dir)", "PATH"));
    });
    verbs.add<Unlink>("unlink", "Restore a linked slug (remove the local-checkout link) [npm unlink]",
                      [](CLI::App& app, Unlink& v) { cli::reference(app, v.reference); });
    verbs.add<Audit>("audit", "Deprecation report over installed packages [npm audit]", [](CLI::App&, Audit&) {});
    verbs.add<Vouch>("vouch", "Signal community trust for a package (--remove to retract)",
                     [](CLI::App& app, Vouch& v) {
                         cli::reference(app, v.reference);
                         // One verb covers both directions: without the flag it vouches, with it
                         // the vouch is retracted, so the code that runs Vouch has to look at
                         // `remove` first.
                         cli::flag(app, "--remove", v.remove, "");
                     });
    verbs.add<SecretsList>("secrets-list", "List a page's configured secret names (no values)",
                           [](CLI::App& app, SecretsList& v) { cli::reference(app, v.reference); });
    verbs.add<Ci>("ci", "Clean reinstall from the lockfile [npm ci]", [](CLI::App&, Ci&) {});
    verbs.add<Bootstrap>("bootstrap", "Install the orik-core meta-package (or a given bootstrap slug)",
                         [](CLI::App& app, Bootstrap& v) { cli::positional(app, "SLUG", v.slug, ""); });
    verbs.add<Search>("search", "Full-text search the registry [npm search]", [](CLI::App& app, Search& v) {
        cli::positional(app, "QUERY", v.query, "");
        cli::text(app, "--type", v.type_filter, "", "TYPE_FILTER");
        // The orders are spelled out only in the help. The text is passed on as typed, so a change
        // to the accepted orders has to be made here as well as where `sort` is read.
        cli::text(app, "--sort", v.sort,
                  "Order: relevance (default) | installs (30-day, desc) | recent (last updated, desc)", "SORT");
        cli::count(app, "--limit", v.limit, "", "LIMIT");
    });
    verbs.add<Info>("info", "Package version history + dist-tags [npm info]",
                    [](CLI::App& app, Info& v) { cli::reference(app, v.reference); });
    verbs.add<Changelog>("changelog", "Changelog feed: each version's changelog, newest-first [npm changelog-ish]",
                         [](CLI::App& app, Changelog& v) {
                             cli::reference(app, v.reference);
                             cli::text(app, "--since", v.since,
                                       "Only versions strictly newer than this semver (\"what you missed\")", "SINCE");
                             cli::count(app, "--limit", v.limit, "", "LIMIT");
                         });
    verbs.add<View>("view", "The published manifest for a version [npm view]",
                    [](CLI::App& app, View& v) { cli::reference(app, v.reference); });
    verbs.add<Init>("init", "Scaffold a new page/package directory [npm init]", [](CLI::App& app, Init& v) {
        cli::positional(app, "SLUG", v.slug, "");
        cli::text(app, "--type", v.type_, "Manifest type: app | skill | component | bootstrap (default: app)", "TYPE");
        cli::text(app, "--archetype", v.archetype, "Higher-level template: page | skillpack | family", "ARCHETYPE");
        cli::text(app, "--title", v.title, "Display title (default: humanized from the slug)", "TITLE");
        cli::flag(app, "--force", v.force, "Scaffold into the directory even if it already exists");
    });
    verbs.add<Build>("build", "Show the build plan / recipe for a version on this platform (build-back)",
                     [](CLI::App& app, Build& v) {
                         cli::reference(app, v.reference);
                         cli::text(app, "--platform", v.platform, "Target platform (default: this host's platform)",
                                   "PLATFORM");
                         // Parsing only records the wish. Without the flag the verb shows the
                         // plan, so `run` must stay an explicit opt-in to executing a package's
                         // commands.
                         cli::flag(app, "--run", v.run,
                                   "Fetch the source, run the recipe locally, and vouch the artifact (executes the "
                                   "package's build commands on your machine)");
                     });
    verbs.add<Pack>("pack", "Build a tarball locally without uploading [npm pack]", [](CLI::App& app, Pack& v) {
        cli::local_path(cli::text(app, "--out", v.out, "", "OUT"));
        cli::flag(app, "--include-media", v.include_media,
                  "Ship page-asset media (hero, screenshots/, videos) in the tarball");
    });
    verbs.add<Lint>("lint", "Run the pre-publish linter (dry run) [npm publish --dry-run]", [](CLI::App& app, Lint& v) {
        cli::flag(app, "--fix", v.fix,
                  "Auto-fix recoverable SKILL.md frontmatter (rewrite unquoted fields as `>-` block scalars, "
                  "preserving the text)");
    });
    verbs.add<Version>("version", "Bump the manifest version [npm version]",
                       [](CLI::App& app, Version& v) { cli::positional(app, "KIND", v.kind, ""); });
    verbs.add<Publish>("publish", "Publish the current directory to the registry [npm publish]",
                       [](CLI::App& app, Publish& v) { publish_args(app, v.args); });
    verbs.add<Verify>("verify", "Verify a published package's integrity + signature",
                      [](CLI::App& app, Verify& v) { cli::reference(app, v.reference); });
    // Filled while the dist-tag verb is being declared, and copied into the returned closure at
    // the end. The callback holds it by reference, so it has to run before that copy is made;
    // otherwise the closure would keep an empty function and calling it would throw.
    std::function<DistTagCommand()> dist_tag;
    verbs.add<DistTag>("dist-tag", "Manage dist-tags [npm dist-tag]",
                       [&dist_tag](CLI::App& app, DistTag&) { dist_tag = define_dist_tag(app); });
    verbs.add<Deprecate>("deprecate", "Deprecate (or, with an empty message, un-deprecate) a version [npm deprecate]",
                         [](CLI::App& app, Deprecate& v) {
                             // The reference is declared as an argument of its own, so in
                             // "deprecate o/s@1 too old" it takes o/s@1 and leaves "too" and "old"
                             // as the message. Those words are not stored in `v` here: the
                             // conversion below collects them from the parser.
                             cli::reference(app, v.reference);
                             // The message is the rest of the command line: the first word that is
                             // not the reference or an option of the verb, and everything after it.
                             cli::rest_of_line(app, "MESSAGE");
                         });
    verbs.add<Notes>("notes", "Set release notes (markdown) for a version", [](CLI::App& app, Notes& v) {
        cli::reference(app, v.reference);
        cli::text(app, "-m,--message", v.message, "", "MESSAGE");
        cli::local_path(cli::text(app, "--file", v.file, "", "FILE"));
    });

    // Any other word in the verb position, and everything after it, is kept
    // for the dispatcher, so the parser must not insist on a verb. Declared
    // after the verbs, which must not inherit it.
    group.prefix_command();
    // The minimum of 0 lets a line with an unknown verb, or with none, through the parser; the
    // conversion below then tells these cases apart. The maximum of 1 allows a single verb per
    // line.
    group.require_subcommand(0, 1);

    // A pointer, so that the closure reads the very app that was parsed. The app must stay alive
    // until the conversion has run.
    CLI::App* pkg = &group;
    // The captures are by value because `verbs` and the local `dist_tag` are gone by the time this
    // runs.
    return [read = verbs.reader(), dist_tag, pkg]() -> PkgCommand {
        // These are the words left at the group itself; what a verb left over is held by that
        // verb's own app.
        std::vector<std::string> rest = pkg->remaining();
        if (CLI::App* chosen = cli::chosen(*pkg)) {
            // Dereferenced only inside this branch, where a verb was chosen and there is a command
            // to read.
            PkgCommand cmd = *read();
            // The outer verb carries no sub-verb yet, so it is added from the nested conversion,
            // which is called for dist-tag only.
            if (auto* tag = std::get_if<DistTag>(&cmd)) tag->command = dist_tag();
            auto* deprecate = std::get_if<Deprecate>(&cmd);
            // Assigned before the group's leftover words are appended below; in the other order
            // this would overwrite them.
            if (deprecate) deprecate->message = chosen->remaining();
            // As a prefix command the group accepts extra words without complaint, so they have to
            // be refused here. The error carries the verb's name, and deprecate is the one
            // exception.
            if (!rest.empty()) {
                // "deprecate o/s@1 -- old": the words after "--" come back to the group.
                if (!deprecate) throw CLI::ExtrasError(chosen->get_name(), rest);
                deprecate->message.insert(deprecate->message.end(), rest.begin(), rest.end());
            }
            return cmd;
        }
        // The group word alone is answered with its help, as for every group.
        if (rest.empty()) throw CLI::RequiredError(cli::MISSING_VERB, CLI::ExitCodes::RequiredError);
        // `rest` is not empty here, so front() is valid.
        const std::string& word = rest.front();
        // A leading dash marks a mistyped option, not a verb: "pkg --foo" is refused in the
        // group's name. The emptiness test comes first so that word[0] is only read from a word
        // that has one.
        if (!word.empty() && word[0] == '-') throw CLI::ExtrasError(pkg->get_name(), rest);
        // The unknown verb stays at the front with its arguments behind it: "pkg foo a b" becomes
        // External with foo, a, b.
        return PkgCommand{External{rest}};
    };
}

}  // namespace orik::commands::pkg
