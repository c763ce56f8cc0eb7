#include "commands/config_cmd/config_cmd.hpp"

#include <fmt/format.h>

#include "config.hpp"
#include "output.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::config_cmd {
namespace {

Hint saved(std::string message) { return Hint::info("CONFIG_SAVED", std::move(message)); }

// Loads the file, lets `change` set one field and saves the whole record.
// A file that could not be read is said once, by the save that follows.
template <class Change>
Config changed(Change change) {
    Config config = Config::load(Unread::quiet);
    change(config);
    Config::save(config);
    return config;
}

void show() { output::emit(settings_data(Config::load())); }

}  // namespace

Json settings_data(const Config& config) {
    Json data = Json::object();
    data["registry"] = config.registry_base_url();
    data["token_present"] = config.resolved_api_token().has_value();
    data["token_source"] = config.token_source();
    data["insecure_tls"] = config.resolved_insecure();
    try {
        data["config_path"] = Config::path().string();
    } catch (const Error&) {
        data["config_path"] = nullptr;
    }
    return data;
}

void run(const ConfigCommand& command) {
    std::visit(Overloaded{
                   [](const Show&) { show(); },
                   [](const SetRegistry& v) {
                       Config config = changed([&](Config& c) { c.registry_url = v.url; });
                       output::emit({{"registry", config.registry_base_url()}},
                                    {saved(fmt::format("registry set to {}", v.url))});
                   },
                   [](const SetToken& v) {
                       Config config = changed([&](Config& c) { c.api_token = v.token; });
                       // An empty token is stored (it hides the environment's) but
                       // counts as none, as `config show` reports afterwards.
                       output::emit({{"token_present", config.resolved_api_token().has_value()},
                                     {"token_source", "config"}},
                                    {saved("token saved to config")});
                   },
                   [](const SetInsecure& v) {
                       changed([&](Config& c) { c.insecure = v.value; });
                       output::emit({{"insecure_tls", v.value}},
                                    {saved(fmt::format("insecure TLS set to {}", v.value ? "true" : "false"))});
                   },
                   [](const Path&) { output::emit({{"config_path", Config::path().string()}}); },
               },
               command);
}

}  // namespace orik::commands::config_cmd
