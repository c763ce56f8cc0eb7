#pragma once
// `doctor`: one report on the resolved setup and on whether the registry
// answers and accepts the token.

namespace orik::commands::doctor {

// Loads the configuration and builds a client of its own, so that a client
// that cannot be built is reported rather than fatal. Fails only when the
// configuration cannot be loaded.
void run();

}  // namespace orik::commands::doctor
