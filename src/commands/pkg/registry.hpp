#pragma once
// The logic of the `pkg` verbs that read from the registry; the verbs that
// only forward one request are rows of the dispatcher.
#include <optional>
#include <string>

#include "client/fwd.hpp"
#include "commands/pkg/pkg.hpp"
#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg {

// `pkg info`: the version history with its dist-tags.
void info(const Info& args, RavuClient& client);

// SORT_OPTIONS (only without a chosen order), then DEPRECATED_IN_RESULTS.
Hints search_hints(const Json& body, bool sort_chosen);

// "{n} commit(s) ahead of v{version}" from the first SOURCE_AHEAD_OF_RELEASE
// entry of a versions answer's "hints"; nothing when that entry is malformed.
std::optional<std::string> source_ahead_summary(const Json& body);

}  // namespace orik::commands::pkg
