#pragma once
#include "client/ravu_client.hpp"
#include "commands/pkg/command.hpp"

namespace orik::commands::pkg {

// Runs one `pkg` verb. Verbs print their own result; failures are thrown.
void run(const PkgCommand& command, RavuClient& client);

}  // namespace orik::commands::pkg
