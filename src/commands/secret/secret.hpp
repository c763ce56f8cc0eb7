#pragma once
// `secret`: a page's write-only secrets. No verb ever prints a value.
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::secret {

struct Set {
    std::string reference;
    std::string name;
    std::optional<std::string> value;  // read from standard input when absent
};
struct List {
    std::string reference;
};
struct Rm {
    std::string reference;
    std::string name;
};

using SecretCommand = std::variant<Set, List, Rm>;

std::function<SecretCommand()> define(CLI::App& group);

void run(const SecretCommand& command, RavuClient& client);

}  // namespace orik::commands::secret
