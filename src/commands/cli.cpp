// The top-level command line: the root, its flags and the 24 command words.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "commands/cli_support.hpp"
#include "commands/command.hpp"
#include "output.hpp"
#include "util/utf8.hpp"

namespace orik::commands {
namespace {

constexpr const char* ROOT_ABOUT =
    "orik-wiki \xE2\x80\x94 the Orik Ravu CLI (pages, packages, releases, PRs, issues, discovery, admin)";

// The generated `help` verbs: `orik-wiki config help [VERB...]`.
using HelpVerbs = std::set<const CLI::App*>;

// Every level accepts --json once; every level with verbs needs exactly one,
// which also stops the parser from taking a later positional value that
// happens to equal an ancestor's verb name as that verb. A group whose
// definer chose an optional verb (at most one) keeps that choice. A level
// the line cannot choose is never parsed and needs neither.
void harden(CLI::App& app, bool& json, HelpVerbs& help_verbs) {
    if (!cli::LineRoot::may_choose(app)) return;
    cli::flag(app, "--json", json, "Emit a machine-readable JSON envelope { status, data, hints[] }");
    if (!app.get_subcommands({}).empty()) {
        CLI::App* help = cli::verb(app, "help", "Print this message or the help of the given subcommand(s)");
        help->add_option("COMMAND", "The verb whose help to print")->type_name("COMMAND");
        help_verbs.insert(help);
        if (app.get_require_subcommand_max() != 1) app.require_subcommand(1);
    }
    for (CLI::App* sub : app.get_subcommands({})) harden(*sub, json, help_verbs);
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

std::string full_name(const std::vector<CLI::App*>& chain) {
    std::string name;
    for (CLI::App* app : chain) name += (name.empty() ? "" : " ") + app->get_name();
    return name;
}

// The usage line of the last command of `chain`, as its help page shows it.
std::string usage_line(const std::vector<CLI::App*>& chain) {
    auto formatter = std::dynamic_pointer_cast<cli::Formatter>(chain.back()->get_formatter());
    std::string line = formatter->make_usage(chain.back(), full_name(chain));
    line.pop_back();
    return line;
}

// The generated help page of the last command of `chain`.
std::string help_page(const std::vector<CLI::App*>& chain) {
    CLI::App* app = chain.back();
    return app->get_formatter()->make_help(app, full_name(chain), CLI::AppFormatMode::Normal);
}

constexpr std::string_view FLAG_OVERRIDE = " was given a disallowed flag override";

bool is_flag_override(const CLI::Error& e) {
    return e.get_name() == "ArgumentMismatch" && std::string_view(e.what()).ends_with(FLAG_OVERRIDE);
}

// An argument as usage shows it: "--body <BODY>", "--all", "<FILES>".
std::string shown_option(const CLI::App* app, const std::string& name) {
    const CLI::Option* opt = app ? app->get_option_no_throw(name) : nullptr;
    if (!opt || opt->get_items_expected_max() == 0) return name;
    if (opt->get_positional()) return "<" + cli::value_name(opt) + ">";
    return name + " <" + cli::value_name(opt) + ">";
}

// The parser's messages, reworded where its own wording is unclear; `app` is
// the command whose options they name.
std::string message_for(const CLI::Error& e, const CLI::App* app = nullptr) {
    std::string m = e.what();
    static const std::string excludes = " excludes ";
    if (auto at = m.find(excludes); at != std::string::npos && e.get_name() == "ExcludesError")
        return fmt::format("the argument '{}' cannot be used with '{}'", shown_option(app, m.substr(0, at)),
                           shown_option(app, m.substr(at + excludes.size())));
    if (is_flag_override(e)) {
        std::string name = m.substr(0, m.size() - FLAG_OVERRIDE.size());
        return fmt::format("the flag '{}{}' takes no value", name.size() == 1 ? "-" : "--", name);
    }
    const std::string empty_path = std::string(": ") + cli::EMPTY_PATH;
    if (e.get_name() == "ValidationError" && m.ends_with(empty_path))
        return fmt::format("a value is required for '{}' but none was supplied",
                           shown_option(app, m.substr(0, m.size() - empty_path.size())));
    static const std::string at_most = ": At Most 1 required but received ";
    if (auto at = m.find(at_most); at != std::string::npos && e.get_name() == "ArgumentMismatch")
        return fmt::format("the argument '{}' cannot be used multiple times", m.substr(0, at));
    static const std::string is_required = " is required";
    if (e.get_name() == "RequiredError" && m.size() > is_required.size() && m.ends_with(is_required) &&
        m.find(' ') == m.size() - is_required.size()) {
        std::string name = m.substr(0, m.size() - is_required.size());
        // Arguments are named like their fields: "NAME" is name, "--label" is label.
        name.erase(0, name.find_first_not_of('-'));
        return "the following required argument was not provided: " + ascii_lower(name);
    }
    return m;
}

// The line ends here, without a command; parse() hands this back.
[[noreturn]] void end(int status, std::string out, std::string err) {
    throw ParseEnd{status, std::move(out), std::move(err)};
}

[[noreturn]] void usage_error(const std::string& message, const std::vector<CLI::App*>& chain) {
    end(2, "", "error: " + message + "\n\n" + usage_line(chain) + "\n\nFor more information, try '--help'.\n");
}

// A command with verbs was given none: a word it does not know, nothing at
// all after the group word (its help, on standard error), or only flags.
[[noreturn]] void missing_verb(const std::vector<CLI::App*>& chain, const std::vector<std::string>& args) {
    CLI::App* last = chain.back();
    std::vector<std::string> extra = last->remaining();
    for (const std::string& word : extra)
        if (word.empty() || word[0] != '-') usage_error(fmt::format("the subcommand '{}' wasn't recognized", word), chain);
    if (!extra.empty()) usage_error(CLI::ExtrasError(extra).what(), chain);
    bool bare_group = chain.size() > 1 && !args.empty() &&
                      (args.back() == last->get_name() || (last->get_name() == "issue" && args.back() == "discussion"));
    if (bare_group) end(2, "", help_page(chain));
    usage_error(cli::MISSING_VERB, chain);
}

// `<group> help [VERB...]`: the help of the group or of the named verb.
[[noreturn]] void answer_help_verb(std::vector<CLI::App*> chain) {
    CLI::App* help = chain.back();
    chain.pop_back();
    for (const std::string& word : help->get_option("COMMAND")->results()) {
        CLI::App* found = nullptr;
        for (CLI::App* sub : chain.back()->get_subcommands({}))
            if (sub->get_name() == word) found = sub;
        if (!found) usage_error(fmt::format("the subcommand '{}' wasn't recognized", word), chain);
        chain.push_back(found);
    }
    end(0, help_page(chain), "");
}

// No flag takes a value: "--flag=yes" is an override the parser refuses, for
// every flag at every level, the generated ones included.
void refuse_flag_overrides(CLI::App& app) {
    for (CLI::Option* opt : app.get_options())
        if (!opt->get_positional() && opt->get_items_expected_max() == 0) opt->disable_flag_override();
    for (CLI::App* sub : app.get_subcommands({})) refuse_flag_overrides(*sub);
}

// Everything one parse works on: the root with every group word, and what
// the line can choose below them.
struct Definition {
    struct Defined {
        CLI::App* app;
        const Group* group;
        std::function<Parsed()> read;
    };

    cli::LineRoot root;
    bool json = false;
    HelpVerbs help_verbs;
    std::vector<Defined> defined;

    Definition(const std::string& program, const std::vector<std::string>& words) : root(ROOT_ABOUT, program, words) {
        root.formatter(std::make_shared<cli::Formatter>());
        root.set_help_flag("-h,--help", "Print help");
        auto print_version = [] { throw CLI::CallForVersion(std::string("orik-wiki ") + ORIK_VERSION + "\n", 0); };
        root.add_flag_callback("-v,--version", print_version, "Print version and exit (also -V)")->trigger_on_parse();
        root.add_flag_callback("-V", print_version)->trigger_on_parse()->group("");
        for (const Group& group : groups()) {
            CLI::App* app = cli::verb(root, std::string(group.word), std::string(group.about));
            if (group.word == "issue") app->alias("discussion");
            if (!group.define) app->allow_extras()->prefix_command();
            else if (cli::LineRoot::may_choose(*app)) defined.push_back({app, &group, group.define(*app)});
        }
        harden(root, json, help_verbs);
        refuse_flag_overrides(root);
    }
};

// "--name=VALUE" where the parser reads VALUE its own way: a flag takes "",
// "true" and "{}" for the bare flag, and an option takes "" for no value at
// all and then the next word as its value. A flag takes no value, so those
// are refused like any other; an option's value after "=" is what follows
// the "=", the empty text too. Whether such a word lands on a flag or an
// option, or is itself the value of another option, a positional or a
// catch-all, only the parse knows: the words are parsed once more in a
// definition of their own, each such value replaced by a marker that no
// process argument can hold (it begins with a NUL), and each marker is
// looked for where it landed. An option's empty value is then given to the
// real parse as a word of its own ("--name", ""), which the parser takes
// as it is.
std::optional<std::string_view> attached_value(const std::string& word) {
    if (!word.starts_with("--")) return std::nullopt;
    auto eq = word.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return std::string_view(word).substr(eq + 1);
}

bool read_its_own_way(const std::string& word) {
    auto value = attached_value(word);
    return value && (value->empty() || *value == "true" || *value == "{}");
}

std::string marker(std::size_t index) { return std::string(1, '\0') + std::to_string(index); }

// Every value any option or positional below `app` received.
void landed_values(const CLI::App& app, std::set<std::string>& values) {
    for (const CLI::Option* opt : app.get_options())
        for (const std::string& value : opt->results()) values.insert(value);
    for (const CLI::App* sub : app.get_subcommands({})) landed_values(*sub, values);
}

std::vector<std::string> settle_attached_values(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> probe = args;
    bool any = false;
    for (std::size_t i = 0; i < probe.size(); ++i)
        if (read_its_own_way(probe[i])) {
            probe[i] = probe[i].substr(0, probe[i].find('=') + 1) + marker(i);
            any = true;
        }
    if (!any) return args;

    Definition definition(program, probe);
    std::vector<std::string> reversed(probe.rbegin(), probe.rend());
    try {
        definition.root.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        if (is_flag_override(e)) usage_error(message_for(e), parsed_chain(definition.root));
    } catch (const CLI::Error&) {
        // Anything else is the real parse's to report.
    }
    std::set<std::string> landed;
    landed_values(definition.root, landed);

    std::vector<std::string> settled;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto value = attached_value(args[i]);
        if (value && value->empty() && landed.count(marker(i))) {
            settled.push_back(args[i].substr(0, args[i].size() - 1));
            settled.emplace_back();
        } else {
            settled.push_back(args[i]);
        }
    }
    return settled;
}

Cli parse_line(const std::vector<std::string>& words) {
    std::string program = words.empty() ? "orik-wiki" : std::filesystem::path(words[0]).filename().string();
    std::vector<std::string> args(words.size() > 1 ? words.begin() + 1 : words.end(), words.end());
    args = settle_attached_values(program, args);
    Definition definition(program, args);
    CLI::App& root = definition.root;
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        root.parse(reversed);
    } catch (const CLI::CallForVersion& v) {
        end(0, v.what(), "");
    } catch (const CLI::CallForHelp&) {
        end(0, help_page(parsed_chain(root)), "");
    } catch (const CLI::CallForAllHelp&) {
        end(0, root.help("", CLI::AppFormatMode::All), "");
    } catch (const CLI::RequiredError& e) {
        auto chain = parsed_chain(root);
        CLI::App* last = chain.back();
        if (!last->get_subcommands({}).empty() && !cli::chosen(*last) &&
            std::string(e.what()).starts_with("A subcommand"))
            missing_verb(chain, args);
        usage_error(message_for(e), chain);
    } catch (const CLI::ParseError& e) {
        auto chain = parsed_chain(root);
        usage_error(message_for(e, chain.back()), chain);
    }

    std::vector<CLI::App*> chain = parsed_chain(root);
    if (definition.help_verbs.count(chain.back())) answer_help_verb(chain);
    CLI::App* word = cli::chosen(root);
    for (const Definition::Defined& d : definition.defined)
        if (d.app == word) {
            // A reader refuses what the parser could not check, as a usage error.
            try {
                cli::check_utf8(root);
                return Cli{definition.json, Command{d.group, d.read()}};
            } catch (const CLI::RequiredError& e) {
                // A group that takes other words in its verb's place (pkg)
                // finds the verb missing only here.
                if (e.what() == std::string_view(cli::MISSING_VERB)) missing_verb(chain, args);
                usage_error(message_for(e), chain);
            } catch (const CLI::ParseError& e) {
                usage_error(message_for(e), chain);
            }
        }
    usage_error(fmt::format("the `{}` commands are not part of this build", word ? word->get_name() : ""), chain);
}

}  // namespace

std::variant<Cli, ParseEnd> parse(const std::vector<std::string>& words) {
    try {
        return parse_line(words);
    } catch (ParseEnd& ending) {
        return std::move(ending);
    }
}

Cli parse_from(const std::vector<std::string>& words) {
    std::variant<Cli, ParseEnd> parsed = parse(words);
    if (Cli* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
    const ParseEnd& ending = std::get<ParseEnd>(parsed);
    std::fputs(ending.out.c_str(), stdout);
    std::fputs(ending.err.c_str(), stderr);
    output::exit_process(ending.status);
}

}  // namespace orik::commands
