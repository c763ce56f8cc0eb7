#pragma once
// The page verbs with logic of their own; `run` dispatches to them.
#include "commands/page/page.hpp"

namespace orik::commands::page {

void create(const Create& args, RavuClient& client);
void hero(const Hero& args, RavuClient& client);
void visibility(const Visibility& args, RavuClient& client);
void highfive(const Highfive& args, RavuClient& client);
void attach(const Attach& args, RavuClient& client);
void render(const Render& args, RavuClient& client);

}  // namespace orik::commands::page
