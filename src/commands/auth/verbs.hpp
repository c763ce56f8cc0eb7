#pragma once
// The auth verbs with steps of their own beyond one request.
#include "commands/auth/auth.hpp"

namespace orik::commands::auth {

// Mints the link, prints it with its warnings, and opens it on request.
void login(const Login& args, RavuClient& client);

}  // namespace orik::commands::auth
