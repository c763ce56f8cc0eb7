#pragma once
// The scoring verbs' requests, built (and refused) before anything is sent.
#include "commands/admin/admin.hpp"
#include "commands/routes.hpp"

namespace orik::commands::admin {

// POST of the manual score adjustment; fails when the adjustment is not finite.
routes::Route route(const Score& score);
// GET of the weights, or PUT of the `--set` items; fails on the first item
// that is not key=number.
routes::Route route(const Scoring& scoring);

}  // namespace orik::commands::admin
