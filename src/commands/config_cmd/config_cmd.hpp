#pragma once
// `config`: look at the resolved configuration and change the registry URL,
// the token and the insecure-TLS setting. Runs without a registry client.
#include <functional>
#include <string>
#include <variant>

#include "util/json.hpp"

namespace CLI {
class App;
}

namespace orik {
struct Config;
}

namespace orik::commands::config_cmd {

struct Show {};
struct SetRegistry {
    std::string url;
};
struct SetToken {
    std::string token;
};
struct SetInsecure {
    bool value = false;
};
struct Path {};

using ConfigCommand = std::variant<Show, SetRegistry, SetToken, SetInsecure, Path>;

// Adds the verbs to the group's command-line app; the returned function reads
// the parsed verb back after parsing.
std::function<ConfigCommand()> define(CLI::App& group);

void run(const ConfigCommand& command);

// What `config show` prints: the resolved registry, whether a token exists and
// where it comes from (never the token), the TLS setting and the file's path.
// `doctor` starts its report from the same fields.
Json settings_data(const Config& config);

}  // namespace orik::commands::config_cmd
