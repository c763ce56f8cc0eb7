#pragma once
// The discover verbs with steps of their own beyond one request.
#include "commands/discover/discover.hpp"

namespace orik::commands::discover {

// Shows a page's discovery triggers, or adds and then removes some; only the
// last answer is printed.
void triggers(RavuClient& client, const Triggers& v);

}  // namespace orik::commands::discover
