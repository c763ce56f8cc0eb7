#pragma once
// whoami, status and health: what the registry says about the caller and itself.
namespace orik {
class RavuClient;
}

namespace orik::commands::system {

void whoami(RavuClient& client);
void status(RavuClient& client);
void health(RavuClient& client);

}  // namespace orik::commands::system
