#pragma once
// The workspace application, driven through its command-line program, where
// the browser log-in opens its link.
#include <string>
#include <vector>

namespace orik::commands::auth {

// Drives a webview tab named `name` to `link`: "reused" or "created".
// Fails with the reason as the error's text.
std::string open_in_webview(const std::string& link, const std::string& name);

// Runs the workspace application's command-line program with `args` and
// returns its standard output; fails with the reason as the error's text
// ("orik-cli not runnable: <system error>" when it cannot be started).
std::string run_workspace_cli(const std::vector<std::string>& args);

}  // namespace orik::commands::auth
