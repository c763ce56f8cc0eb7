// What an install run sets up once for all its packages.
#include "access/place_error.hpp"
#include "commands/pkg/install/internal.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::install {

LockUpdate::LockUpdate(const Json& lock) {
    if (const Json* p = read::member(lock, "packages")) packages = change::Records(*p);
    if (const Json* a = read::array(lock, "resolved")) resolved = *a;
    if (const Json* a = read::array(lock, "order")) order = *a;
}

Run::Run(RavuClient& client, const Opts& opts, core::state::HeldPrefix& prefix, std::optional<LockUpdate> lock,
         std::optional<Json> installed)
    : Session(prefix, std::move(installed)), client(client), opts(opts), lock(std::move(lock)) {}

}  // namespace orik::commands::pkg::install
