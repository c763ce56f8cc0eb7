#pragma once
// The install prefix of the package verbs in a test: the directory a test's
// runs install into, and its installed-state file as a test arranges and
// reads it directly.
#include <filesystem>

#include "support/cli_runner.hpp"
#include "util/json.hpp"

namespace orik::test {

// Makes `dir` the install prefix of every later run of `env` (a relative one
// is taken from the run's working directory) and returns it. The directory
// is not created: the verbs make it when they need it.
std::filesystem::path use_install_prefix(CliEnv& env, std::filesystem::path dir);
// The usual prefix: "modules" in the temporary home.
std::filesystem::path use_install_prefix(CliEnv& env);

// Writes the installed-state file of `prefix`, creating the prefix, as if
// earlier runs had installed what `state` lists.
void write_installed_state(const std::filesystem::path& prefix, const Json& state);

// The installed-state file of `prefix` parsed; null when there is none.
Json installed_state(const std::filesystem::path& prefix);

}  // namespace orik::test
