#pragma once
// Building blocks for the command-line definitions. Only the parser files
// include this (CLI11 is heavy to compile).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

namespace orik::commands::cli {

// The root of the definition that one parse builds, with the words of its
// line. A line chooses a group or a verb only by its name or second name, so
// what no word names is left bare there (defining every verb of every group
// costs more than all the rest of a parse); a definition on any other root is
// whole.
class LineRoot : public CLI::App {
public:
    LineRoot(const std::string& about, const std::string& program, std::vector<std::string> words);
    // Whether the line can choose `app`, a group or verb whose names are
    // set; always true for a root, and below another root.
    static bool may_choose(const CLI::App& app);

private:
    std::vector<std::string> words_;
};

// A verb (or group) below `parent`.
CLI::App* verb(CLI::App& parent, const std::string& name, const std::string& about);

// Which alternative of its group's variant a verb yields: the dispatcher runs
// a verb by that alternative, so two verbs yielding one alternative, or an
// alternative no verb yields, are verbs the dispatcher cannot tell apart or
// never reaches.
struct Alternative {
    std::size_t index;
    std::size_t count;  // the variant's number of alternatives
};

// A verb below `parent` that yields `alternative`.
CLI::App* verb(CLI::App& parent, const std::string& name, const std::string& about, Alternative alternative);

// The alternative a verb declared through `Verbs` yields; nullopt for any
// other app.
std::optional<Alternative> alternative_of(const CLI::App& verb);

// An on/off flag; repeating it on one level is a usage error, and "--x=false" is refused.
CLI::Option* flag(CLI::App& app, const std::string& names, bool& target, const std::string& help);

// A text option taking one value; repeating it is a usage error.
CLI::Option* text(CLI::App& app, const std::string& names, std::optional<std::string>& target,
                  const std::string& help, const std::string& value_name);
CLI::Option* text(CLI::App& app, const std::string& names, std::string& target, const std::string& help,
                  const std::string& value_name);

// A whole non-negative number (decimal digits, optional "+"); "-1", "0x10" and
// overflowing values are refused rather than wrapped or read as octal/hex.
CLI::Option* count(CLI::App& app, const std::string& names, std::optional<std::uint64_t>& target,
                   const std::string& help, const std::string& value_name);
// The same with a default: the target's value when the option is absent.
CLI::Option* count(CLI::App& app, const std::string& names, std::uint64_t& target, const std::string& help,
                   const std::string& value_name);

// A decimal floating-point number (see parse_decimal_float); a value that
// begins with "-" is taken as the number, not as another option.
CLI::Option* decimal(CLI::App& app, const std::string& names, double& target, const std::string& help,
                     const std::string& value_name);

// A repeatable option taking exactly one value per occurrence; each
// occurrence appends to `target` in command-line order, so a second word after
// one occurrence is not taken as its value.
CLI::Option* each(CLI::App& app, const std::string& names, std::vector<std::string>& target, const std::string& help,
                  const std::string& value_name);

// The usage error of a value that is none of the accepted words: the value,
// the option under its value name and the accepted words in table order.
CLI::ValidationError invalid_choice(const std::string& given, const std::string& option,
                                    const std::vector<std::string>& accepted);

// Shows the accepted words of a choice in help ("[possible values: a, b]");
// the choice itself refuses other words.
CLI::Validator possible_values(const std::string& listed);

// The value name of an option ("BODY" for "--body <BODY>").
std::string value_name(const CLI::Option* opt);

// One word out of a fixed table, matched exactly (case included).
template <class E, std::size_t N>
CLI::Option* choice(CLI::App& app, const std::string& names, std::optional<E>& target,
                    const std::array<std::pair<E, const char*>, N>& words, const std::string& help,
                    const std::string& value_name) {
    auto shown = std::make_shared<std::string>();
    auto set = [&target, &words, shown](const std::string& given) {
        std::vector<std::string> accepted;
        for (const auto& [value, word] : words) {
            if (given == word) {
                target = value;
                return;
            }
            accepted.emplace_back(word);
        }
        throw invalid_choice(given, *shown, accepted);
    };
    std::string listed;
    for (const auto& [value, word] : words) listed += (listed.empty() ? "" : ", ") + std::string(word);
    CLI::Option* opt = app.add_option_function<std::string>(names, set, help)
                           ->type_name(value_name)
                           ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
                           ->check(possible_values(listed));
    *shown = opt->get_name() + " <" + value_name + ">";
    return opt;
}

// Marks an argument whose values name files or directories on this machine:
// the empty text names none, so the parser refuses it with EMPTY_PATH as the
// reason (after the argument's name).
CLI::Option* local_path(CLI::Option* opt);
inline constexpr const char* EMPTY_PATH = "an empty value names no file";

// The message of a group line without its verb.
inline constexpr const char* MISSING_VERB = "a subcommand is required but one was not provided";

// The usage error of a verb line that lacks one of several alternatives
// (`name` as usage shows it, "--body <BODY>").
[[noreturn]] void missing_argument(const std::string& name);

// One or more values per occurrence, repeatable, all kept in order. Every word
// after the option up to the next option is its value, even one that a still
// missing positional would otherwise take, so the verb's required positionals
// (declare them first) are checked once parsing is done.
CLI::Option* greedy_values(CLI::App& app, const std::string& names, std::vector<std::string>& target,
                           const std::string& help, const std::string& value_name);

// A positional text argument, shown under `name` in upper case unless given
// a value name of its own (`->type_name(...)`).
CLI::Option* positional(CLI::App& app, const std::string& name, std::string& target, const std::string& help,
                        bool required = true);
CLI::Option* positional(CLI::App& app, const std::string& name, std::optional<std::string>& target,
                        const std::string& help);
CLI::Option* positionals(CLI::App& app, const std::string& name, std::vector<std::string>& target,
                         const std::string& help);

// Every word after the verb's positionals, options among them, is a value
// of its own (the verb reads them from `remaining()`); usage shows them as
// `[VALUE_NAME]...`, or `<VALUE_NAME>...` when the verb requires at least one.
void rest_of_line(CLI::App& app, const std::string& value_name, const std::string& help = "", bool required = false);

// The page or package reference a verb works on: a required positional,
// REFERENCE, with no help of its own.
CLI::Option* reference(CLI::App& app, std::string& target);

// The definition of a verb whose only argument is its reference.
template <class V>
void reference_only(CLI::App& app, V& v) {
    reference(app, v.reference);
}

// The help formatter of every command. Usage lines and help pages show each
// value under its value name, in angle brackets (`<REFERENCE>`, `--org <ORG>`,
// `<FILES>...`), a default after the help text ("[default: .]"), and the
// visible aliases of a verb beside it.
class Formatter : public CLI::Formatter {
public:
    // Shows a positional as required that the parser itself does not require
    // (its presence is checked after parsing, see greedy_values).
    void show_required(const CLI::Option* positional);
    // Shows the words that `app` takes as the rest of the line (see rest_of_line).
    void show_rest(const CLI::App* app, std::string usage, std::string help);

    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_positionals(const CLI::App* app) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_option(const CLI::Option* opt, bool is_positional) const override;
    std::string make_option_name(const CLI::Option* opt, bool is_positional) const override;
    std::string make_option_opts(const CLI::Option* opt) const override;
    std::string make_option_desc(const CLI::Option* opt) const override;

private:
    bool required(const CLI::Option* opt) const;
    std::string positional_usage(const CLI::Option* opt) const;

    std::vector<const CLI::Option*> shown_required_;
    struct Rest {
        const CLI::App* app;
        std::string usage;
        std::string help;
    };
    const Rest* rest(const CLI::App* app) const;

    std::vector<Rest> rest_;
};

// The verb that was chosen below `group`, or nullptr.
CLI::App* chosen(CLI::App& group);

// Refuses (as a usage error) any value given to `app` or to the verbs chosen
// below it that is not UTF-8 text: references and paths go into requests and
// envelopes, which carry text only.
void check_utf8(CLI::App& app);

// The verbs of one group, each filling its own alternative of the group's
// variant. `add` declares a verb and its arguments; `reader` yields the value
// of the verb that was parsed, or nothing when none was given.
template <class Variant>
class Verbs {
public:
    explicit Verbs(CLI::App& group) : group_(&group) {}

    // `define(app, value)` declares the verb's arguments, bound to `value`;
    // `aliases` are the verb's second names.
    template <class V, class Define>
    Verbs& add(const std::string& name, const std::string& about, Define define,
               const std::vector<std::string>& aliases = {}) {
        auto value = std::make_shared<V>();
        CLI::App* app = verb(*group_, name, about,
                             Alternative{Variant(std::in_place_type<V>).index(), std::variant_size_v<Variant>});
        for (const std::string& alias : aliases) app->alias(alias);
        if (LineRoot::may_choose(*app)) define(*app, *value);
        rows_->emplace_back(app, [value] { return Variant{*value}; });
        return *this;
    }

    std::function<std::optional<Variant>()> reader() const {
        return [rows = rows_]() -> std::optional<Variant> {
            for (const auto& [app, read] : *rows)
                if (app->parsed()) return read();
            return std::nullopt;
        };
    }

    // For groups that require a verb (the parser has refused a line without one).
    std::function<Variant()> converter() const {
        return [read = reader()] {
            if (auto value = read()) return std::move(*value);
            throw CLI::RequiredError(MISSING_VERB);
        };
    }

private:
    using Row = std::pair<CLI::App*, std::function<Variant()>>;
    CLI::App* group_;
    std::shared_ptr<std::vector<Row>> rows_ = std::make_shared<std::vector<Row>>();
};

}  // namespace orik::commands::cli
