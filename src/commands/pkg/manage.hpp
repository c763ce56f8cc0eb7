#pragma once
// The `pkg` verbs that change a package's standing on the registry: vouch,
// dist-tag, deprecate and notes.
#include <string>

#include "client/fwd.hpp"
#include "commands/pkg/pkg.hpp"
#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg {

// The VOUCHED hint for a vouch answer about `name` (the reference without
// its version).
Hints vouch_hints(const Json& body, const std::string& name, bool remove);

// These three report a refused request as a failure ("PUT /api/... returned
// 403: ...") rather than printing an error envelope.
void dist_tag(const DistTagCommand& command, RavuClient& client);
void deprecate(const Deprecate& args, RavuClient& client);
void notes(const Notes& args, RavuClient& client);

}  // namespace orik::commands::pkg
