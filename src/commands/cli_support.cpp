/*
 * Wraps CLI11 so that a verb's arguments are declared, parsed and shown in help by one set of
 * rules. Declaration helpers bind options to caller-owned targets by reference, so those targets
 * must outlive the parse that writes them. Some helpers also leave notes in the shared Formatter,
 * keyed by option or app pointer, which help output reads back later. Facts the parser cannot
 * express, such as late presence checks and UTF-8 validity, are handled after the words have been
 * consumed, through a callback or through check_utf8 walking down the chosen verbs.
 */
#include "commands/cli_support.hpp"

#include <algorithm>
#include <limits>
#include <sstream>

#include "util/number.hpp"
#include "util/utf8.hpp"

namespace orik::commands::cli {

namespace {

// A verb that remembers the alternative it yields.
class VerbApp : public CLI::App {
public:
    // Passing the parent to the base constructor lets the new app inherit the parent's settings,
    // the formatter among them. The formatter therefore has to be set on the root before verbs are
    // declared.
    VerbApp(CLI::App& parent, const std::string& name, const std::string& about, Alternative alternative)
        : CLI::App(about, name, &parent), alternative_(alternative) {}
    Alternative alternative() const { return alternative_; }

private:
    Alternative alternative_;
};

}  // namespace

// The words must be complete here, because may_choose consults them while verbs are still being
// declared, before any parsing.
LineRoot::LineRoot(const std::string& about, const std::string& program, std::vector<std::string> words)
    : CLI::App(about, program), words_(std::move(words)) {}

// Compares names with every word of the line, whatever its position. An option value that happens
// to equal a verb's name also counts, which costs an unneeded definition but does no harm. The
// opposite error would leave a chosen verb without its arguments, so aliases must be set before
// this is called.
bool LineRoot::may_choose(const CLI::App& app) {
    if (!app.get_parent()) return true;
    const CLI::App* top = &app;
    while (top->get_parent()) top = top->get_parent();
    const auto* line = dynamic_cast<const LineRoot*>(top);
    if (!line) return true;
    for (const std::string& word : line->words_)
        if (word == app.get_name() ||
            std::find(app.get_aliases().begin(), app.get_aliases().end(), word) != app.get_aliases().end())
            return true;
    return false;
}

CLI::App* verb(CLI::App& parent, const std::string& name, const std::string& about) {
    CLI::App* app = parent.add_subcommand(name, about);
    return app;
}

// The parent shares ownership of the new app, so the returned pointer stays usable as long as the
// parent keeps it.
CLI::App* verb(CLI::App& parent, const std::string& name, const std::string& about, Alternative alternative) {
    return parent.add_subcommand(std::make_shared<VerbApp>(parent, name, about, alternative));
}

std::optional<Alternative> alternative_of(const CLI::App& verb) {
    if (const auto* made = dynamic_cast<const VerbApp*>(&verb)) return made->alternative();
    return std::nullopt;
}

CLI::Option* flag(CLI::App& app, const std::string& names, bool& target, const std::string& help) {
    return app.add_flag(names, target, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
}

// The function runs when the option is given, so a target that starts as nullopt still tells
// "absent" from "given" afterwards.
CLI::Option* text(CLI::App& app, const std::string& names, std::optional<std::string>& target,
                  const std::string& help, const std::string& value_name) {
    return app.add_option_function<std::string>(names, [&target](const std::string& v) { target = v; }, help)
        ->type_name(value_name)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

CLI::Option* text(CLI::App& app, const std::string& names, std::string& target, const std::string& help,
                  const std::string& value_name) {
    return app.add_option(names, target, help)->type_name(value_name)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

namespace {

// Reads the digits itself so that a leading zero stays decimal: "010" gives 10. One "+" is
// dropped, so "+5" gives 5, while "", "+" and "++5" are refused.
std::uint64_t read_count(const std::string& raw) {
    std::string digits = !raw.empty() && raw[0] == '+' ? raw.substr(1) : raw;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        throw CLI::ValidationError("invalid digit found in string: '" + raw + "'");
    std::uint64_t v = 0;
    for (char c : digits) {
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With v at
        // 1844674407370955161, a next digit of 5 passes and yields exactly the 64-bit maximum,
        // while 6 lowers the limit to 1844674407370955160 and is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            throw CLI::ValidationError("number too large to fit in target type: '" + raw + "'");
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

CLI::Option* count(CLI::App& app, const std::string& names, std::optional<std::uint64_t>& target,
                   const std::string& help, const std::string& value_name) {
    return app.add_option_function<std::string>(names, [&target](const std::string& raw) { target = read_count(raw); },
                                                help)
        ->type_name(value_name)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// The default shown in help is copied from the target at declaration, so the target must hold it
// before this call. The text is for display; an absent option leaves the target untouched.
CLI::Option* count(CLI::App& app, const std::string& names, std::uint64_t& target, const std::string& help,
                   const std::string& value_name) {
    return app.add_option_function<std::string>(names, [&target](const std::string& raw) { target = read_count(raw); },
                                                help)
        ->type_name(value_name)
        ->default_str(std::to_string(target))
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

CLI::Option* decimal(CLI::App& app, const std::string& names, double& target, const std::string& help,
                     const std::string& value_name) {
    // A refused number throws before the assignment, so the target keeps its earlier value.
    auto parse = [&target](const std::string& raw) {
        auto value = parse_decimal_float(raw);
        if (!value) throw CLI::ValidationError("invalid float literal: '" + raw + "'");
        target = *value;
    };
    return app.add_option_function<std::string>(names, parse, help)
        ->type_name(value_name)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// An option bound to a vector would otherwise take several words at once. With `--x a b --x c` the
// target receives a and c, and b is left for the positionals.
CLI::Option* each(CLI::App& app, const std::string& names, std::vector<std::string>& target, const std::string& help,
                  const std::string& value_name) {
    return app.add_option(names, target, help)->type_name(value_name)->allow_extra_args(false);
}

namespace {

// The parser appends a validator's description to the value name, after ":".
constexpr char LISTED = ':';

}  // namespace

// The check accepts everything; the validator exists for its description. CLI11 appends that to
// the type name, giving for instance "STATE:open, closed", which value_name and make_option_desc
// split again at the colon.
CLI::Validator possible_values(const std::string& listed) {
    return CLI::Validator([](std::string&) { return std::string(); }, listed);
}

// Cuts at the first colon, so a value name must not contain one itself. Without a colon, find
// returns npos and the whole name is kept.
std::string value_name(const CLI::Option* opt) {
    std::string name = opt->get_type_name();
    return name.substr(0, name.find(LISTED));
}

// Returns the error rather than throwing it, leaving the throw to the caller.
CLI::ValidationError invalid_choice(const std::string& given, const std::string& option,
                                    const std::vector<std::string>& accepted) {
    std::string words;
    for (const std::string& word : accepted) words += (words.empty() ? "" : ", ") + word;
    return CLI::ValidationError("invalid value '" + given + "' for '" + option + "' [possible values: " + words + "]",
                                CLI::ExitCodes::ValidationError);
}

// A validator refuses by returning a reason and accepts by returning an empty string.
CLI::Option* local_path(CLI::Option* opt) {
    return opt->check(CLI::Validator([](std::string& v) { return v.empty() ? std::string(EMPTY_PATH) : std::string(); }, ""));
}

// Giving the exit code selects the constructor that uses the message as written; the one taking
// just a name would append " is required".
void missing_argument(const std::string& name) {
    throw CLI::RequiredError("the following required argument was not provided: " + name,
                             CLI::ExitCodes::RequiredError);
}

CLI::Option* greedy_values(CLI::App& app, const std::string& names, std::vector<std::string>& target,
                           const std::string& help, const std::string& value_name) {
    // The parser stops filling a list while a required positional is missing;
    // the positionals' presence is therefore checked after parsing instead.
    std::vector<CLI::Option*> late;
    // Covers the required positionals declared so far; one added after this call stays under the
    // parser's own check.
    for (CLI::Option* opt : app.get_options())
        if (opt->get_positional() && opt->get_required()) {
            opt->required(false);
            late.push_back(opt);
        }
    // Clearing the requirement would turn `<NAME>` into `[NAME]` in help, so the formatter is told
    // to keep the angle brackets.
    if (auto shown = std::dynamic_pointer_cast<Formatter>(app.get_formatter()))
        for (const CLI::Option* opt : late) shown->show_required(opt);
    // An app holds one such callback, so setting another on it later would drop this check. The
    // guard matters for a second greedy option on the same verb: the requirements are already
    // cleared, the list is empty and the first callback survives.
    if (!late.empty())
        app.callback([late] {
            for (const CLI::Option* opt : late)
                if (opt->count() == 0) throw CLI::RequiredError(opt->get_name());
        });
    return app.add_option(names, target, help)
        ->type_name(value_name)
        ->expected(1, CLI::detail::expected_max_vector_size)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

namespace {

// Changes ASCII letters alone, independent of the locale; "file_1" becomes "FILE_1".
std::string upper(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

}  // namespace

CLI::Option* positional(CLI::App& app, const std::string& name, std::string& target, const std::string& help,
                        bool required) {
    auto* o = app.add_option(name, target, help)->type_name(upper(name));
    if (required) o->required();
    return o;
}

// Not marked required, so usage shows it in square brackets.
CLI::Option* positional(CLI::App& app, const std::string& name, std::optional<std::string>& target,
                        const std::string& help) {
    return app.add_option_function<std::string>(name, [&target](const std::string& v) { target = v; }, help)
        ->type_name(upper(name));
}

CLI::Option* positionals(CLI::App& app, const std::string& name, std::vector<std::string>& target,
                         const std::string& help) {
    return app.add_option(name, target, help)->type_name(upper(name));
}

void Formatter::show_required(const CLI::Option* positional) { shown_required_.push_back(positional); }

void Formatter::show_rest(const CLI::App* app, std::string usage, std::string help) {
    rest_.push_back({app, std::move(usage), std::move(help)});
}

// Matches by app identity, as one formatter serves many apps, and the first entry for an app wins.
// The pointer refers into the vector, so a later show_rest may invalidate it.
const Formatter::Rest* Formatter::rest(const CLI::App* app) const {
    for (const Rest& r : rest_)
        if (r.app == app) return &r;
    return nullptr;
}

// Parsing stops at the first word the app does not recognize, and the remainder is left for the
// verb. `required` changes just the brackets in usage; the verb has to check for missing words
// itself.
void rest_of_line(CLI::App& app, const std::string& value_name, const std::string& help, bool required) {
    app.prefix_command();
    std::string usage = (required ? "<" + value_name + ">" : "[" + value_name + "]") + "...";
    if (auto shown = std::dynamic_pointer_cast<Formatter>(app.get_formatter())) shown->show_rest(&app, usage, help);
}

bool Formatter::required(const CLI::Option* opt) const {
    return opt->get_required() ||
           std::find(shown_required_.begin(), shown_required_.end(), opt) != shown_required_.end();
}

namespace {

// Flags expect zero items and single values one. Options made by `each` count as lists too, since
// taking one value per occurrence does not lower their maximum.
bool takes_a_list(const CLI::Option* opt) { return opt->get_items_expected_max() > 1; }

// One help row ("  name   help\n") without the padding after an empty help.
std::string help_row(const std::string& name, const std::string& help, std::size_t width) {
    std::stringstream out;
    CLI::detail::format_help(out, name, help, width);
    std::string row = out.str();
    // If nothing but padding is left, the search gives npos, end + 1 wraps to 0 and the row
    // becomes a bare newline.
    std::size_t end = row.find_last_not_of(" \n");
    return row.substr(0, end + 1) + "\n";
}

}  // namespace

std::string Formatter::positional_usage(const CLI::Option* opt) const {
    std::string name = value_name(opt);
    std::string shown = required(opt) ? "<" + name + ">" : "[" + name + "]";
    return takes_a_list(opt) ? shown + "..." : shown;
}

std::string Formatter::make_usage(const CLI::App* app, std::string name) const {
    std::string line = "Usage: " + name + " [OPTIONS]";
    // The empty filter makes CLI11 return all declared subcommands; the call without arguments, as
    // in chosen, returns those that were parsed.
    if (!app->get_subcommands({}).empty()) line += app->get_require_subcommand_min() > 0 ? " <COMMAND>" : " [COMMAND]";
    for (const CLI::Option* opt : app->get_options())
        if (opt->get_positional()) line += " " + positional_usage(opt);
    if (const Rest* words = rest(app)) line += " " + words->usage;
    return line + "\n";
}

std::string Formatter::make_positionals(const CLI::App* app) const {
    std::vector<const CLI::Option*> positionals =
        app->get_options([](const CLI::Option* opt) { return opt->get_positional(); });
    const Rest* words = rest(app);
    // Rest words alone still need the heading, so the section is left out only when both are
    // missing.
    if (positionals.empty() && !words) return "";
    std::string group = make_group("Positionals", true, positionals);
    return words ? group + help_row(words->usage, words->help, column_width_) : group;
}

// A top-level command's second name stays hidden (`discussion` for `issue`);
// a verb's are listed beside it.
std::string Formatter::make_subcommand(const CLI::App* sub) const {
    std::string about = sub->get_description();
    const CLI::App* parent = sub->get_parent();
    // Top level means that the parent is the root, the app that has no parent of its own.
    bool top_level = parent && !parent->get_parent();
    if (!top_level && !sub->get_aliases().empty()) {
        std::string aliases;
        for (const std::string& alias : sub->get_aliases()) aliases += (aliases.empty() ? "" : ", ") + alias;
        about += (about.empty() ? "" : " ") + std::string("[aliases: ") + aliases + "]";
    }
    return help_row(sub->get_name(), about, column_width_);
}

std::string Formatter::make_option(const CLI::Option* opt, bool is_positional) const {
    // For a positional the second part is empty, because its name part already carries the
    // brackets and dots.
    return help_row(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt), column_width_);
}

std::string Formatter::make_option_name(const CLI::Option* opt, bool is_positional) const {
    // The second argument asks for all names of the option, short and long, rather than one.
    return is_positional ? positional_usage(opt) : opt->get_name(false, true);
}

std::string Formatter::make_option_opts(const CLI::Option* opt) const {
    if (opt->get_positional() || opt->get_items_expected_max() == 0) return "";
    std::string shown = " <" + value_name(opt) + ">";
    if (takes_a_list(opt)) shown += "...";
    if (opt->get_required()) shown += " REQUIRED";
    return shown;
}

std::string Formatter::make_option_desc(const CLI::Option* opt) const {
    std::string desc = opt->get_description();
    auto add = [&desc](const std::string& note) { desc += (desc.empty() ? "" : " ") + note; };
    // Flags take no value, so they leave before the default and the accepted words are added.
    if (opt->get_items_expected_max() == 0) return desc;
    if (!opt->get_default_str().empty()) add("[default: " + opt->get_default_str() + "]");
    std::string name = opt->get_type_name();
    if (auto at = name.find(LISTED); at != std::string::npos) add("[possible values: " + name.substr(at + 1) + "]");
    return desc;
}

CLI::Option* reference(CLI::App& app, std::string& target) { return positional(app, "reference", target, ""); }

CLI::App* chosen(CLI::App& group) {
    for (CLI::App* sub : group.get_subcommands())
        if (sub->parsed()) return sub;
    return nullptr;
}

// Works on the raw words kept by the parser, so it must run after parsing. Each level checks its
// own options and leftover words, then descends into the chosen verb, which is how words taken by
// rest_of_line are covered.
void check_utf8(CLI::App& app) {
    for (const CLI::Option* opt : app.get_options())
        for (const std::string& value : opt->results())
            if (!utf8_valid(value))
                throw CLI::ValidationError("invalid UTF-8 was detected", CLI::ExitCodes::ValidationError);
    for (const std::string& word : app.remaining())
        if (!utf8_valid(word)) throw CLI::ValidationError("invalid UTF-8 was detected", CLI::ExitCodes::ValidationError);
    if (CLI::App* sub = chosen(app)) check_utf8(*sub);
}

}  // namespace orik::commands::cli
