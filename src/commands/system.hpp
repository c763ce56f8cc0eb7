/*
 * Declares account and service commands that work through the caller's client.
 */
#pragma once
#include "client/ravu_client.hpp"

namespace orik::commands::system {

void whoami(RavuClient& client);
void status(RavuClient& client);
void health(RavuClient& client);

}  // namespace orik::commands::system
