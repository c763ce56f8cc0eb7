#pragma once
// Following the advice a refusal gives, as the user it is meant for would:
// the command its hint offers, pasted into a shell as printed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/cli_runner.hpp"
#include "util/json.hpp"

namespace orik::test {

// The error envelope a run printed last on standard error, after any notes
// (an empty object when there is none).
Json error_envelope(const RunResult& r);

// The `cmd` of the first ADVISED_COMMAND hint of the run's envelope (its
// error envelope, else the one on standard output) that starts with
// `start`, as it is to be typed: parsed from the JSON form, or read off
// its "$ " line in the human one, as a person copies it. Nothing when no
// such hint offers one.
std::optional<std::string> advised_command(const RunResult& r, const std::string& start = "");

// The one who follows advice: `who` (root where nullopt) in a shell of
// their own where `home` is given (HOME is it, XDG_CONFIG_HOME its
// ".config", and none of the reader's prefix settings is set), else in the
// reader's own environment. Anyone who runs `sudo` in it is root with the
// environment sudo gives; with `program_installed`, on a machine where
// orik-wiki is installed where only root may change it, on sudo's PATH (a
// copy of the program in /usr/local/bin, in a mount namespace of the
// command's own, which the machine never sees).
struct Follower {
    Follower(std::optional<RunAs> who = std::nullopt, std::optional<std::filesystem::path> home = std::nullopt)
        : who(std::move(who)), home(std::move(home)) {}
    Follower(const RunAs& who) : who(who) {}
    std::optional<RunAs> who;
    std::optional<std::filesystem::path> home;
    bool program_installed = false;
};

// Runs that command by `sh -c` exactly as printed, in the follower's
// environment and `env`'s working directory, with orik-wiki on PATH as a
// user's shell has it: a command starting with "sudo" as root, through a
// stand-in for sudo that resets the environment and PATH as sudo does
// (tests/stubs/sudo.cpp), anything else as the follower. Its exit status,
// or -1 when the run offers no such command.
int run_advised(CliEnv& env, const RunResult& r, const Follower& follower, const std::string& start = "");

// Runs `verb` and, while it is refused, follows the first command its
// refusal advises that starts with `start` (as run_advised), then runs
// `followed` (a test's checks of what the command changed): how many
// commands it took for the verb to work, or -1 where a refusal advised
// none (or a command failed, or five did not do).
int rounds_until_it_works(CliEnv& env, const std::function<RunResult()>& verb, const Follower& follower,
                          const std::string& start = "", const std::function<void()>& followed = nullptr);

}  // namespace orik::test
