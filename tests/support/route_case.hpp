#pragma once
// Table rows for verbs that forward one request: the command line and the
// request the registry must receive.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"

namespace orik::test {

struct RouteCase {
    std::vector<std::string> args;
    std::string method;
    std::string target;               // path and query exactly as sent (percent-encoded)
    std::optional<std::string> body;  // exact JSON text (key order matters); nullopt: no body
};

// Answers the case's route with `answer`, runs the command in JSON mode and
// checks: exit status 0, the answer printed as the "ok" data, and exactly one
// request with the case's method, target and body.
void expect_forwarded(FakeRegistry& registry, const CliEnv& env, const RouteCase& c,
                      const Json& answer = Json{{"ok", true}});

// The error envelope of a refused request: exit status 1, nothing on standard
// output, data {"http_status", "response"} and the hints the error map gives
// for that answer (at least one).
void expect_refused(const RunResult& r, std::uint16_t status, const Json& body);

// The command line of a case, for failure messages.
std::string joined(const std::vector<std::string>& args);

}  // namespace orik::test
