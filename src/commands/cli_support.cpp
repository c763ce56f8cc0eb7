#include "commands/cli_support.hpp"

#include <limits>

#include "util/number.hpp"
#include "util/utf8.hpp"

namespace orik::commands::cli {

CLI::App* verb(CLI::App& parent, const std::string& name, const std::string& about) {
    CLI::App* app = parent.add_subcommand(name, about);
    return app;
}

CLI::Option* flag(CLI::App& app, const std::string& names, bool& target, const std::string& help) {
    return app.add_flag(names, target, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
}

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

std::uint64_t read_count(const std::string& raw) {
    std::string digits = !raw.empty() && raw[0] == '+' ? raw.substr(1) : raw;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        throw CLI::ValidationError("invalid digit found in string: '" + raw + "'");
    std::uint64_t v = 0;
    for (char c : digits) {
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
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

CLI::Option* each(CLI::App& app, const std::string& names, std::vector<std::string>& target, const std::string& help,
                  const std::string& value_name) {
    return app.add_option(names, target, help)->type_name(value_name)->allow_extra_args(false);
}

void missing_argument(const std::string& name) {
    throw CLI::RequiredError("the following required argument was not provided: " + name,
                             CLI::ExitCodes::RequiredError);
}

CLI::Option* greedy_values(CLI::App& app, const std::string& names, std::vector<std::string>& target,
                           const std::string& help, const std::string& value_name) {
    // The parser stops filling a list while a required positional is missing;
    // the positionals' presence is therefore checked after parsing instead.
    std::vector<CLI::Option*> late;
    for (CLI::Option* opt : app.get_options())
        if (opt->get_positional() && opt->get_required()) {
            opt->required(false);
            late.push_back(opt);
        }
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

CLI::Option* positional(CLI::App& app, const std::string& name, std::string& target, const std::string& help,
                        bool required) {
    auto* o = app.add_option(name, target, help);
    if (required) o->required();
    return o;
}

CLI::Option* positional(CLI::App& app, const std::string& name, std::optional<std::string>& target,
                        const std::string& help) {
    return app.add_option_function<std::string>(name, [&target](const std::string& v) { target = v; }, help);
}

CLI::Option* positionals(CLI::App& app, const std::string& name, std::vector<std::string>& target,
                         const std::string& help) {
    return app.add_option(name, target, help);
}

CLI::App* chosen(CLI::App& group) {
    for (CLI::App* sub : group.get_subcommands())
        if (sub->parsed()) return sub;
    return nullptr;
}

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
