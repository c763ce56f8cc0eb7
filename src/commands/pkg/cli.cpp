// The `pkg` verbs: arguments, help texts and the conversion into PkgCommand.
#include "commands/pkg/cli.hpp"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "commands/cli_support.hpp"
#include "output.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg {
namespace {

// Arguments shared by `install` and `add`.
void augment_install_args(CLI::App& app, install::InstallArgs& a) {
    cli::positionals(app, "REFS", a.refs,
                     "Packages to install (owner/slug[@spec]); empty reinstalls from .installed.json");
    cli::text(app, "--org", a.org, "", "ORG");
    cli::flag(app, "-D,--dev", a.dev, "Include root packages' devDependencies");
    cli::flag(app, "--allow-unsigned", a.allow_unsigned, "Install even when integrity/signature can't be verified");
    cli::flag(app, "--allow-sudo", a.allow_sudo, "Permit a package's install script to run as root");
    cli::flag(app, "--ignore-scripts", a.ignore_scripts, "Skip running install/postinstall scripts");
    cli::text(app, "--platform", a.platform, "Resolve for a specific platform (windows|macos|linux|any)", "PLATFORM");
}

void augment_publish_args(CLI::App& app, publish::PublishArgs& a) {
    cli::text(app, "--version", a.version, "Override the manifest version for this publish", "VERSION");
    cli::text(app, "--org", a.org, "Publish under an org (owner)", "ORG");
    cli::text(app, "--tag", a.tag, "Apply a dist-tag (e.g. beta)", "TAG");
    cli::flag(app, "--skip-lint", a.skip_lint, "Downgrade lint errors to warnings (server still enforces hard rules)");
    cli::flag(app, "--allow-fork", a.allow_fork,
              "Allow creating a separate package under your namespace on a slug collision");
    cli::flag(app, "--allow-secret", a.allow_secret,
              "Publish even if the server's secret scan flags a committed value (false positive)");
    cli::flag(app, "--private", a.private_, "Set the page private on first publish");
    cli::flag(app, "--public", a.public_, "Set the page public on first publish");
    cli::flag(app, "-y,--yes", a.yes, "Non-interactive (accepted; this build never prompts)");
    cli::flag(app, "--include-media", a.include_media,
              "Ship page-asset media (hero, screenshots/, videos) in the tarball. Off by default -- those are page "
              "assets, not install payload. Use for the rare package that needs a media file at runtime");
}

CLI::Option* reference(CLI::App& app, std::string& target) {
    return cli::positional(app, "REFERENCE", target, "");
}

CLI::Option* refs(CLI::App& app, std::vector<std::string>& target) {
    return cli::positionals(app, "REFS", target, "");
}

// Adds the sub-verbs of `dist-tag`; returns the conversion of the chosen one.
std::function<manage::DistTagCommand()> augment_dist_tag(CLI::App& app) {
    auto add = std::make_shared<manage::DistTagAdd>();
    auto rm = std::make_shared<manage::DistTagRm>();
    auto ls = std::make_shared<manage::DistTagLs>();
    CLI::App* add_app = cli::verb(app, "add", "Tag a version: <owner>/<slug>@<version> <tag>");
    reference(*add_app, add->reference);
    cli::positional(*add_app, "TAG", add->tag, "");
    CLI::App* rm_app = cli::verb(app, "rm", "Remove a tag: <owner>/<slug> <tag>");
    reference(*rm_app, rm->reference);
    cli::positional(*rm_app, "TAG", rm->tag, "");
    CLI::App* ls_app = cli::verb(app, "ls", "List dist-tags: <owner>/<slug>");
    reference(*ls_app, ls->reference);
    CLI::App* group = &app;
    return [=]() -> manage::DistTagCommand {
        CLI::App* chosen = cli::chosen(*group);
        if (chosen == add_app) return *add;
        if (chosen == rm_app) return *rm;
        if (chosen == ls_app) return *ls;
        throw CLI::RequiredError("a subcommand is required but one was not provided", CLI::ExitCodes::RequiredError);
    };
}

// A verb whose record is filled in place by the parser.
template <class T>
std::pair<CLI::App*, std::shared_ptr<T>> verb(CLI::App& group, const char* name, const char* about) {
    return {cli::verb(group, name, about), std::make_shared<T>()};
}

// Whether the group was given without any option of its own (no "--json").
bool bare_group_word(const CLI::App& group) {
    for (const CLI::Option* opt : group.get_options())
        if (opt->count() > 0) return false;
    return true;
}

}  // namespace

std::function<PkgCommand()> define(CLI::App& group) {
    std::vector<std::pair<CLI::App*, std::function<PkgCommand()>>> verbs;
    auto record = [&verbs](CLI::App* app, std::function<PkgCommand()> convert) {
        verbs.emplace_back(app, std::move(convert));
    };

    {
        auto [app, v] = verb<Install>(group, "install", "Install packages with their dependencies [npm install]");
        augment_install_args(*app, v->args);
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Add>(group, "add", "Add a package to the local manifest and install it [npm install <pkg>]");
        augment_install_args(*app, v->args);
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Uninstall>(group, "uninstall", "Remove a package (and refuse if others depend on it) [npm uninstall]");
        refs(*app, v->refs);
        cli::flag(*app, "--force", v->force, "Remove even if other installed packages depend on it");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Update>(group, "update", "Update installed packages to latest [npm update]");
        refs(*app, v->refs);
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Outdated>(group, "outdated", "Show installed packages with newer versions available [npm outdated]");
        cli::flag(*app, "--quiet", v->quiet,
                  "Print nothing; exit non-zero when an installed package is behind the registry (for hooks/scripts: a "
                  "cheap staleness probe)");
        record(app, [v] { return PkgCommand{*v}; });
    }
    record(cli::verb(group, "list", "List installed packages [npm ls]"), [] { return PkgCommand{List{}}; });
    {
        auto [app, v] = verb<Why>(group, "why", "Explain why a package is installed [npm why]");
        reference(*app, v->reference);
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Link>(group, "link", "Point a slug at a local checkout [npm link]");
        reference(*app, v->reference);
        cli::text(*app, "--path", v->path, "Local checkout directory (default: current dir)", "PATH");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Unlink>(group, "unlink", "Restore a linked slug (remove the local-checkout link) [npm unlink]");
        reference(*app, v->reference);
        record(app, [v] { return PkgCommand{*v}; });
    }
    record(cli::verb(group, "audit", "Deprecation report over installed packages [npm audit]"),
           [] { return PkgCommand{Audit{}}; });
    {
        auto [app, v] = verb<Vouch>(group, "vouch", "Signal community trust for a package (--remove to retract)");
        reference(*app, v->reference);
        cli::flag(*app, "--remove", v->remove, "");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<SecretsList>(group, "secrets-list", "List a page's configured secret names (no values)");
        reference(*app, v->reference);
        record(app, [v] { return PkgCommand{*v}; });
    }
    record(cli::verb(group, "ci", "Clean reinstall from the lockfile [npm ci]"), [] { return PkgCommand{Ci{}}; });
    {
        auto [app, v] = verb<Bootstrap>(group, "bootstrap", "Install the orik-core meta-package (or a given bootstrap slug)");
        cli::positional(*app, "SLUG", v->slug, "");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Search>(group, "search", "Full-text search the registry [npm search]");
        cli::positional(*app, "QUERY", v->query, "");
        cli::text(*app, "--type", v->type_filter, "", "TYPE_FILTER");
        cli::text(*app, "--sort", v->sort,
                  "Order: relevance (default) | installs (30-day, desc) | recent (last updated, desc)", "SORT");
        cli::count(*app, "--limit", v->limit, "", "LIMIT");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Info>(group, "info", "Package version history + dist-tags [npm info]");
        reference(*app, v->reference);
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Changelog>(group, "changelog", "Changelog feed: each version's changelog, newest-first [npm changelog-ish]");
        reference(*app, v->reference);
        cli::text(*app, "--since", v->since, "Only versions strictly newer than this semver (\"what you missed\")", "SINCE");
        cli::count(*app, "--limit", v->limit, "", "LIMIT");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<View>(group, "view", "The published manifest for a version [npm view]");
        reference(*app, v->reference);
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Init>(group, "init", "Scaffold a new page/package directory [npm init]");
        cli::positional(*app, "SLUG", v->slug, "");
        cli::text(*app, "--type", v->type_, "Manifest type: app | skill | component | bootstrap (default: app)", "TYPE");
        cli::text(*app, "--archetype", v->archetype, "Higher-level template: page | skillpack | family", "ARCHETYPE");
        cli::text(*app, "--title", v->title, "Display title (default: humanized from the slug)", "TITLE");
        cli::flag(*app, "--force", v->force, "Scaffold into the directory even if it already exists");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Build>(group, "build", "Show the build plan / recipe for a version on this platform (build-back)");
        reference(*app, v->reference);
        cli::text(*app, "--platform", v->platform, "Target platform (default: this host's platform)", "PLATFORM");
        cli::flag(*app, "--run", v->run,
                  "Fetch the source, run the recipe locally, and vouch the artifact (executes the package's build "
                  "commands on your machine)");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Pack>(group, "pack", "Build a tarball locally without uploading [npm pack]");
        cli::text(*app, "--out", v->out, "", "OUT");
        cli::flag(*app, "--include-media", v->include_media,
                  "Ship page-asset media (hero, screenshots/, videos) in the tarball");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Lint>(group, "lint", "Run the pre-publish linter (dry run) [npm publish --dry-run]");
        cli::flag(*app, "--fix", v->fix,
                  "Auto-fix recoverable SKILL.md frontmatter (rewrite unquoted fields as `>-` block scalars, "
                  "preserving the text)");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Version>(group, "version", "Bump the manifest version [npm version]");
        cli::positional(*app, "KIND", v->kind, "");
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Publish>(group, "publish", "Publish the current directory to the registry [npm publish]");
        augment_publish_args(*app, v->args);
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        auto [app, v] = verb<Verify>(group, "verify", "Verify a published package's integrity + signature");
        reference(*app, v->reference);
        record(app, [v] { return PkgCommand{*v}; });
    }
    {
        CLI::App* app = cli::verb(group, "dist-tag", "Manage dist-tags [npm dist-tag]");
        auto convert = augment_dist_tag(*app);
        record(app, [convert] { return PkgCommand{DistTag{convert()}}; });
    }
    CLI::App* deprecate_app = nullptr;
    {
        auto [app, v] = verb<Deprecate>(group, "deprecate",
                                        "Deprecate (or, with an empty message, un-deprecate) a version [npm deprecate]");
        reference(*app, v->reference);
        // The message is the rest of the command line: the first word that is
        // not the reference or an option of the verb, and everything after it.
        app->prefix_command();
        deprecate_app = app;
        record(app, [v, app] {
            Deprecate d = *v;
            d.message = app->remaining();
            return PkgCommand{std::move(d)};
        });
    }
    {
        auto [app, v] = verb<Notes>(group, "notes", "Set release notes (markdown) for a version");
        reference(*app, v->reference);
        cli::text(*app, "-m,--message", v->message, "", "MESSAGE");
        cli::text(*app, "--file", v->file, "", "FILE");
        record(app, [v] { return PkgCommand{*v}; });
    }

    // Any other word in the verb position, and everything after it, is kept
    // for the dispatcher, so the parser must not insist on a verb. Declared
    // after the verbs, which must not inherit it.
    group.prefix_command();
    group.require_subcommand(0, 1);

    CLI::App* pkg = &group;
    return [verbs = std::move(verbs), pkg, deprecate_app]() -> PkgCommand {
        std::vector<std::string> rest = pkg->remaining();
        CLI::App* chosen = cli::chosen(*pkg);
        if (chosen) {
            cli::check_utf8(*chosen);
            PkgCommand cmd;
            for (auto& [app, convert] : verbs)
                if (app == chosen) cmd = convert();
            if (!rest.empty()) {
                // "deprecate o/s@1 -- old": the words after "--" come back to the group.
                if (chosen != deprecate_app) throw CLI::ExtrasError(chosen->get_name(), rest);
                auto& d = std::get<Deprecate>(cmd);
                d.message.insert(d.message.end(), rest.begin(), rest.end());
            }
            return cmd;
        }
        if (rest.empty()) {
            // Nothing at all after the group word: its help, as an error.
            if (bare_group_word(*pkg)) {
                std::string name = pkg->get_parent() ? pkg->get_parent()->get_name() + " " + pkg->get_name() : pkg->get_name();
                std::fputs(pkg->get_formatter()->make_help(pkg, name, CLI::AppFormatMode::Normal).c_str(), stderr);
                output::exit_process(2);
            }
            throw CLI::RequiredError("a subcommand is required but one was not provided", CLI::ExitCodes::RequiredError);
        }
        const std::string& word = rest.front();
        if (!word.empty() && word[0] == '-') throw CLI::ExtrasError(pkg->get_name(), rest);
        for (const std::string& w : rest)
            if (!utf8_valid(w)) throw CLI::ValidationError("invalid UTF-8 was detected", CLI::ExitCodes::ValidationError);
        return PkgCommand{External{rest}};
    };
}

}  // namespace orik::commands::pkg
