#pragma once
// `auth`: the API token in the configuration file, and single-use browser
// log-in links.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::auth {

struct Token {
    std::optional<std::string> set;
};
struct Login {
    std::optional<std::string> next;
    std::optional<std::string> page;
    bool open = false;
    std::string tab = "Ravu";
};
struct Logout {};

using AuthCommand = std::variant<Token, Login, Logout>;

std::function<AuthCommand()> define(CLI::App& group);

void run(const AuthCommand& command, RavuClient& client);

// The token as it may be shown: stars up to eight bytes, else at most four
// bytes from each end around "…", never cutting a character in two.
std::string mask(std::string_view token);

// The same-origin path a log-in link deep-links to: a full URL gives its path
// (with query and fragment), anything else is taken as a path; always one
// leading "/".
std::string normalize_next(std::string_view value);

}  // namespace orik::commands::auth
