#pragma once
// The `pkg` verbs built on the installer: add, bootstrap, update, ci,
// uninstall and outdated.
#include <optional>
#include <string>
#include <vector>

#include "client/fwd.hpp"
#include "commands/pkg/args.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg {

void add(const install::InstallArgs& args, RavuClient& client);
void bootstrap(const std::optional<std::string>& slug, RavuClient& client);
void update(const std::vector<std::string>& refs, RavuClient& client);
void ci(RavuClient& client);
void uninstall(const std::vector<std::string>& refs, bool force);
void outdated(bool quiet, RavuClient& client);

}  // namespace orik::commands::pkg
