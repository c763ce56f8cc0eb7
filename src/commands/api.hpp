#pragma once
#include "client/ravu_client.hpp"
#include "commands/command.hpp"

namespace orik::commands::api {

// Sends one request of the user's choosing and prints the answer.
void run(const Api& args, RavuClient& client);

}  // namespace orik::commands::api
