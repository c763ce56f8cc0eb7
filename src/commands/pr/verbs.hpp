#pragma once
// The pull-request verbs with steps of their own beyond one request.
#include "commands/pr/pr.hpp"

namespace orik::commands::pr {

void create(const Create& v, RavuClient& client);
void merge(const Merge& v, RavuClient& client);

}  // namespace orik::commands::pr
