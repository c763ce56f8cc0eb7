// Command line of `config`.
#include "commands/cli_support.hpp"
#include "commands/config_cmd/config_cmd.hpp"
#include "config.hpp"

namespace orik::commands::config_cmd {

// Each lambda ties a verb's arguments to the fields of its struct. The fields are filled when the
// line is parsed, after this function has returned, so nothing here may read them. `show` and
// `path` take no arguments and bind nothing.
std::function<ConfigCommand()> define(CLI::App& group) {
    cli::Verbs<ConfigCommand> verbs(group);
    verbs.add<Show>("show", "Show the resolved configuration", [](CLI::App&, Show&) {});
    verbs.add<SetRegistry>("set-registry", "Set the registry base URL", [](CLI::App& app, SetRegistry& v) {
        cli::positional(app, "url", v.url,
                        std::string("e.g. ") + DEFAULT_REGISTRY_URL + " or https://staging.wiki.orik.dev")
            ->type_name("URL");
    });
    verbs.add<SetToken>("set-token", "Set the API token", [](CLI::App& app, SetToken& v) {
        cli::positional(app, "token", v.token, "")->type_name("TOKEN");
    });
    verbs.add<SetInsecure>("set-insecure", "Accept self-signed TLS certs (for the staging registry)",
                           [](CLI::App& app, SetInsecure& v) {
                               // The value is a word, so the setting can be turned off as well as
                               // on. CLI11 runs the check before this function, so whatever is not
                               // "true" here is "false".
                               app.add_option_function<std::string>(
                                      "value", [&v](const std::string& text) { v.value = text == "true"; }, "")
                                   ->type_name("VALUE")
                                   ->check(CLI::IsMember({"true", "false"}));
                           });
    verbs.add<Path>("path", "Print the config file path", [](CLI::App&, Path&) {});
    return verbs.converter();
}

}  // namespace orik::commands::config_cmd
