#pragma once
// `api`: one request of the user's choosing, sent with the user's token.
#include <functional>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::api {

struct Api {
    std::string method = "GET";
    std::string path;
    std::optional<std::string> body;
};

std::function<Api()> define(CLI::App& app);

// Sends the request and prints the answer.
void run(const Api& args, RavuClient& client);

}  // namespace orik::commands::api
