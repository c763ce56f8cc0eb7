#pragma once
// The browser log-in verb and the workspace application it can drive.
#include <string>
#include <vector>

#include "commands/auth/auth.hpp"

namespace orik::commands::auth {

// Mints the link, prints it with its warnings, and opens it on request.
void login(const Login& args, RavuClient& client);

// Drives a webview tab named `name` to `link`: "reused" or "created".
// Fails with the reason as the error's text.
std::string open_in_webview(const std::string& link, const std::string& name);

// Runs the workspace application's command-line program with `args` and
// returns its standard output; fails with the reason as the error's text.
std::string run_workspace_cli(const std::vector<std::string>& args);

}  // namespace orik::commands::auth
