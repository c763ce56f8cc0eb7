// The top-level command line: the root, its flags and the 24 command words.
#include <cstdio>
#include <filesystem>
#include <functional>

#include "commands/cli_support.hpp"
#include "commands/command.hpp"
#include "commands/pkg/cli.hpp"
#include "output.hpp"

namespace orik::commands {
namespace {

constexpr const char* ROOT_ABOUT =
    "orik-wiki \xE2\x80\x94 the Orik Ravu CLI (pages, packages, releases, PRs, issues, discovery, admin)";

using Converter = std::function<Command()>;
using Definer = std::function<Converter(CLI::App&)>;

struct TopLevel {
    const char* word;
    const char* about;
    Definer define;  // empty: the group is not part of this build yet
};

// Commands that take no arguments.
template <class T>
Definer unit() {
    return [](CLI::App&) -> Converter { return [] { return Command{T{}}; }; };
}

Converter define_api(CLI::App& app) {
    auto args = std::make_shared<Api>();
    cli::text(app, "-X,--method", args->method, "HTTP method", "METHOD");
    cli::positional(app, "PATH", args->path, "Request path, e.g. /api/search?q=foo")->type_name("PATH");
    cli::text(app, "--body", args->body, "JSON request body", "BODY");
    return [args] { return Command{*args}; };
}

Converter define_pkg(CLI::App& app) {
    auto convert = pkg::define(app);
    return [convert] { return Command{Pkg{convert()}}; };
}

const std::vector<TopLevel>& top_level() {
    static const std::vector<TopLevel> table = {
        {"whoami", "Print the current user and auth context", unit<Whoami>()},
        {"auth", "Get or set the API token", {}},
        {"config", "Manage CLI configuration (registry URL, token, insecure TLS)", {}},
        {"api", "Make a raw authenticated API request (like `gh api`)", define_api},
        {"doctor", "Diagnose CLI setup (token, registry, connectivity)", {}},
        {"status", "Show an open-work rollup across the wiki (your PRs + issues)", unit<Status>()},
        {"health", "Check registry health", unit<Health>()},
        {"skills", "Install / list / remove the bundled AI agent skills", {}},
        {"self-update", "Update the CLI to the latest published binary for this platform", {}},
        {"watch", "Show or set your watch state for a page's notifications", {}},
        {"notifications", "Show or set your account-wide notification default", {}},
        {"alias", "Define local command shortcuts (gh-style)", {}},
        {"secret", "Manage a page's secrets (gh-style; write-only)", {}},
        {"repo", "Git-style operations on a page's repo", {}},
        {"pkg", "npm-style package management", define_pkg},
        {"release", "Releases and downloadable assets", {}},
        {"issue", "Issues on a page [gh issue]", {}},
        {"pr", "Pull requests", {}},
        {"page", "Page hero, visibility, stars, stats", {}},
        {"discover", "Search and discovery", {}},
        {"admin", "Moderation, scoring, maintenance (superuser)", {}},
        {"shortcut", "Short aliases that resolve to a page", {}},
        {"breadcrumb", "Third-party trail-markers on others' pages", {}},
        {"family", "Parent/child page families (anchor + member pages)", {}},
    };
    return table;
}

// Every level accepts --json once; every level with verbs needs exactly one,
// which also stops the parser from taking a later positional value that
// happens to equal an ancestor's verb name as that verb.
void harden(CLI::App& app, bool& json, bool verb_optional) {
    cli::flag(app, "--json", json, "Emit a machine-readable JSON envelope { status, data, hints[] }");
    if (!app.get_subcommands({}).empty()) {
        // A group that keeps unknown words for its own conversion decides itself
        // whether a verb is missing.
        if (verb_optional || app.get_prefix_command()) app.require_subcommand(0, 1);
        else app.require_subcommand(1);
    }
    for (CLI::App* sub : app.get_subcommands({})) harden(*sub, json, false);
}

std::string usage_line(const std::vector<CLI::App*>& chain) {
    std::string line = "Usage:";
    for (CLI::App* app : chain) line += " " + app->get_name();
    CLI::App* last = chain.back();
    line += " [OPTIONS]";
    if (!last->get_subcommands({}).empty()) line += " <COMMAND>";
    for (const CLI::Option* opt : last->get_options())
        if (opt->get_positional()) {
            std::string name = opt->get_type_name().empty() ? opt->get_name() : opt->get_type_name();
            line += opt->get_required() ? " <" + name + ">" : " [" + name + "]";
        }
    return line;
}

std::vector<CLI::App*> parsed_chain(CLI::App& root) {
    std::vector<CLI::App*> chain{&root};
    for (CLI::App* app = &root;;) {
        CLI::App* next = cli::chosen(*app);
        if (!next) break;
        chain.push_back(next);
        app = next;
    }
    return chain;
}

[[noreturn]] void usage_error(const std::string& message, const std::vector<CLI::App*>& chain) {
    std::string text = "error: " + message + "\n\n" + usage_line(chain) + "\n\nFor more information, try '--help'.\n";
    std::fputs(text.c_str(), stderr);
    output::exit_process(2);
}

}  // namespace

Cli parse_from(const std::vector<std::string>& words) {
    std::string program = words.empty() ? "orik-wiki" : std::filesystem::path(words[0]).filename().string();
    CLI::App root(ROOT_ABOUT, program);
    root.set_help_flag("-h,--help", "Print help");
    auto version_flag = root.add_flag_callback(
        "-v,--version", [] { throw CLI::CallForVersion(std::string("orik-wiki ") + ORIK_VERSION + "\n", 0); },
        "Print version and exit (also -V)");
    version_flag->trigger_on_parse();
    root.add_flag_callback("-V", [] { throw CLI::CallForVersion(std::string("orik-wiki ") + ORIK_VERSION + "\n", 0); })
        ->trigger_on_parse()
        ->group("");

    std::vector<std::pair<CLI::App*, Converter>> converters;
    for (const TopLevel& row : top_level()) {
        CLI::App* app = cli::verb(root, row.word, row.about);
        if (row.word == std::string("issue")) app->alias("discussion");
        if (row.define) converters.emplace_back(app, row.define(*app));
        else app->allow_extras()->prefix_command();
    }
    bool json = false;
    harden(root, json, false);
    for (CLI::App* sub : root.get_subcommands({}))
        if (sub->get_name() == "notifications") sub->require_subcommand(0, 1);

    std::vector<std::string> args(words.size() > 1 ? words.begin() + 1 : words.end(), words.end());
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        root.parse(reversed);
        // A group's conversion can still refuse what the parser let through.
        CLI::App* word = cli::chosen(root);
        for (auto& [app, convert] : converters)
            if (app == word) return Cli{json, convert()};
        usage_error(fmt::format("the `{}` commands are not part of this build", word ? word->get_name() : ""),
                    parsed_chain(root));
    } catch (const CLI::CallForVersion& v) {
        std::fputs(v.what(), stdout);
        output::exit_process(0);
    } catch (const CLI::CallForHelp&) {
        auto chain = parsed_chain(root);
        std::fputs(chain.back()->help().c_str(), stdout);
        output::exit_process(0);
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(root.help("", CLI::AppFormatMode::All).c_str(), stdout);
        output::exit_process(0);
    } catch (const CLI::RequiredError& e) {
        auto chain = parsed_chain(root);
        CLI::App* last = chain.back();
        // A group word with nothing at all after it shows the group's help.
        bool bare_group = chain.size() > 1 && !last->get_subcommands({}).empty() && !args.empty() &&
                          (args.back() == last->get_name() || (last->get_name() == "issue" && args.back() == "discussion"));
        if (bare_group && !cli::chosen(*last)) {
            std::fputs(last->help().c_str(), stderr);
            output::exit_process(2);
        }
        usage_error(chain.size() == 1 && !cli::chosen(root) && e.get_name() == "RequiredError" &&
                            std::string(e.what()).find("subcommand") != std::string::npos
                        ? "a subcommand is required but one was not provided"
                        : e.what(),
                    chain);
    } catch (const CLI::ParseError& e) {
        usage_error(e.what(), parsed_chain(root));
    }

}

}  // namespace orik::commands
