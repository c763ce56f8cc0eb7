// Command line of `api`.
#include "commands/api/api.hpp"
#include "commands/cli_support.hpp"

namespace orik::commands::api {

std::function<Api()> define(CLI::App& app) {
    // The options write into this object and only the returned function keeps it alive, so that
    // function must outlive the parse.
    auto args = std::make_shared<Api>();
    cli::text(app, "-X,--method", args->method, "HTTP method", "METHOD");
    cli::positional(app, "PATH", args->path, "Request path, e.g. /api/search?q=foo")->type_name("PATH");
    cli::text(app, "--body", args->body, "JSON request body", "BODY");
    return [args] { return *args; };
}

}  // namespace orik::commands::api
