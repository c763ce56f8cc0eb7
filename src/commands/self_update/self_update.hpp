#pragma once
// Replacing the running executable with the newest published build.
#include "client/fwd.hpp"

namespace orik::commands::self_update {

// Finds the newest release of the program's own page, downloads this
// platform's build, checks it and swaps it in over the running executable.
void run(RavuClient& client);

}  // namespace orik::commands::self_update
