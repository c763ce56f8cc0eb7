#pragma once
// The issue verbs with steps of their own beyond one request.
#include "commands/discussion/discussion.hpp"

namespace orik::commands::discussion {

void create(const Create& v, RavuClient& client);
void comment(const Comment& v, RavuClient& client);
void edit(const Edit& v, RavuClient& client);

}  // namespace orik::commands::discussion
