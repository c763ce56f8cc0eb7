#pragma once
// The `pkg` verbs that only read from the registry: search, info, changelog,
// view and secrets-list.
#include <optional>
#include <string>

#include "client/ravu_client.hpp"
#include "commands/pkg/command.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::registry {

void search(const Search& args, RavuClient& client);
void info(const Info& args, RavuClient& client);
void changelog(const Changelog& args, RavuClient& client);
void view(const View& args, RavuClient& client);
void secrets_list(const SecretsList& args, RavuClient& client);

// "{n} commit(s) ahead of v{version}" from the first SOURCE_AHEAD_OF_RELEASE
// entry of a versions answer's "hints"; nothing when that entry is malformed.
std::optional<std::string> source_ahead_summary(const Json& body);

}  // namespace orik::commands::pkg::registry
