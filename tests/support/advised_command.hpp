#pragma once
// Following the advice a refusal gives, as the user it is meant for would:
// the command its hint offers, pasted into a shell as printed.
#include <functional>
#include <optional>
#include <string>

#include "support/cli_runner.hpp"
#include "util/json.hpp"

namespace orik::test {

// The error envelope a run printed last on standard error, after any notes
// (an empty object when there is none).
Json error_envelope(const RunResult& r);

// The `cmd` of the first ADVISED_COMMAND hint of the run's error envelope
// that starts with `start`, as it is to be typed: parsed from the JSON
// form, or read off its "$ " line in the human one, as a person copies it.
// Nothing when no such hint offers one.
std::optional<std::string> advised_command(const RunResult& r, const std::string& start = "");

// Runs that command by `sh -c` exactly as printed, in `env`'s environment
// and working directory, with orik-wiki on PATH as the user's shell has
// it: a command starting with "sudo" as root, through a stand-in for sudo
// that resets the environment and PATH as sudo does (tests/stubs/sudo.cpp),
// anything else as `who` (root where nullopt), the one the advice is for.
// Its exit status, or -1 when the run offers no such command.
int run_advised(CliEnv& env, const RunResult& r, const std::optional<RunAs>& who,
                const std::string& start = "");

// Runs `verb` and, while it is refused, follows the first command its
// refusal advises (as run_advised, `who` following it): how many commands
// it took for the verb to work, or -1 where a refusal advised none (or a
// command failed, or five did not do).
int rounds_until_it_works(CliEnv& env, const std::function<RunResult()>& verb, const std::optional<RunAs>& who);

}  // namespace orik::test
